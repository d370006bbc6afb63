// The collector's work: asks every inhibitor source at once, within one deadline, and gives
// what they answered as the report (collector/report.h). A source that is missing, fails or is
// late is left out. It runs once per poll, in the report's Ruby or as lumox-collect, so it
// spawns nothing, starts no thread, asks nothing twice and never starts a service that is not
// running. What the GNOME session manager's inhibitors answered is kept for the next run
// (collector/known_inhibitors.h), so each is asked only once.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "collector/collect.h"
#include "collector/known_inhibitors.h"
#include "collector/report.h"
#include "platform/base/account.h"
#include "platform/dbus/bus_client.h"

namespace {

using collector::Answers;
using collector::GnomeInhibitor;
using collector::KdeInhibition;
using collector::KnownInhibitor;
using collector::KnownInhibitors;
using collector::LogindLock;
using platform::BusClient;
using platform::WireValue;

// Every answer must be in by then; the script waits a little longer for the collector.
constexpr std::chrono::milliseconds kDeadline{1500};

// The members of a struct value (or the items of an array); the signature checked on the way
// in guarantees their number and types.
const WireValue::List& items(const WireValue& value) {
  return *value.list();
}
const std::string& text(const WireValue& value) {
  return *value.text();
}
uint64_t number(const WireValue& value) {
  return *value.unsignedNumber();
}

// --- logind --------------------------------------------------------------------------------

void askLogind(Answers& answers, BusClient& system) {
  system.call({"org.freedesktop.login1",
               "/org/freedesktop/login1",
               "org.freedesktop.login1.Manager",
               "ListInhibitors",
               {}},
              "a(ssssuu)", [&answers](const WireValue* reply) {
                if (!reply) return;
                auto& locks = answers.logind.emplace();
                for (const auto& lock : items(items(*reply)[0])) {
                  const auto& f = items(lock);
                  locks.push_back(
                      {text(f[0]), text(f[1]), text(f[2]), text(f[3]), number(f[4]), number(f[5])});
                }
              });
}

// --- the GNOME session manager -------------------------------------------------------------

constexpr const char* kGnomeService = "org.gnome.SessionManager";
constexpr const char* kGnomeInhibitor = "org.gnome.SessionManager.Inhibitor";

void askGnomeInhibitor(Answers& answers, BusClient& session, const std::string& path,
                       size_t index) {
  const auto text = [&answers, index](auto field) {  // a pointer to a text member
    return [&answers, index, field](const WireValue* reply) {
      if (reply) (*answers.gnome)[index].*field = *items(*reply)[0].text();
    };
  };
  session.call({kGnomeService, path, kGnomeInhibitor, "GetAppId", {}}, "s",
               text(&GnomeInhibitor::appId));
  session.call({kGnomeService, path, kGnomeInhibitor, "GetReason", {}}, "s",
               text(&GnomeInhibitor::reason));
  session.call({kGnomeService, path, kGnomeInhibitor, "GetFlags", {}}, "u",
               [&answers, index](const WireValue* reply) {
                 if (reply) (*answers.gnome)[index].flags = number(items(*reply)[0]);
               });
}

// What one round asks of the session manager, beside the answers: which inhibitors it listed,
// who answered, and what earlier rounds kept of them.
struct GnomeRound {
  std::optional<std::string> file = collector::knownInhibitorsFile();
  std::optional<KnownInhibitors> known;  // read once the manager has answered
  std::string manager;
  std::vector<std::string> paths;
};

const KnownInhibitor* keptAt(const KnownInhibitors* known, const std::string& path) {
  if (!known) return nullptr;
  const auto kept = known->byPath.find(path);
  return kept == known->byPath.end() ? nullptr : &kept->second;
}

void askGnome(Answers& answers, BusClient& session, GnomeRound& round) {
  session.callTellingSender(
      {kGnomeService, "/org/gnome/SessionManager", kGnomeService, "GetInhibitors", {}}, "ao",
      [&answers, &session, &round](const WireValue* reply, std::string_view sender) {
        if (!reply) return;
        const auto& paths = items(items(*reply)[0]);
        // Never resized: the replies to the calls below fill it by index.
        answers.gnome.emplace(paths.size());
        round.manager = sender;
        if (round.file && !sender.empty())
          round.known = collector::readKnownInhibitors(*round.file);
        const bool sameManager = round.known && round.known->busId == session.busId() &&
                                 round.known->manager == round.manager;
        const KnownInhibitors* known = sameManager ? &*round.known : nullptr;
        for (size_t i = 0; i < paths.size(); ++i) {
          const std::string& path = round.paths.emplace_back(text(paths[i]));
          if (const KnownInhibitor* kept = keptAt(known, path)) {
            (*answers.gnome)[i] = {kept->appId, kept->reason, kept->flags};
          } else {
            askGnomeInhibitor(answers, session, path, i);
          }
        }
      });
  // The session manager's own lock in logind is told by the process that holds the name.
  session.call({"org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus",
                "GetConnectionUnixProcessID",
                {kGnomeService}},
               "u", [&answers](const WireValue* reply) {
                 if (reply) answers.gnomeManagerPid = number(items(*reply)[0]);
               });
}

// Keeps what this round learned of the inhibitors it listed for the next, where it differs from
// what it read: inhibitors that are gone are dropped, and one not answered whole is asked again.
void rememberGnome(const Answers& answers, const BusClient& session, const GnomeRound& round) {
  if (!answers.gnome || !round.file || round.manager.empty() || session.busId().empty()) return;
  KnownInhibitors now{session.busId(), round.manager, {}};
  for (size_t i = 0; i < round.paths.size(); ++i) {
    const GnomeInhibitor& inhibitor = (*answers.gnome)[i];
    if (inhibitor.appId && inhibitor.reason && inhibitor.flags) {
      now.byPath.insert_or_assign(
          round.paths[i], KnownInhibitor{*inhibitor.appId, *inhibitor.reason, *inhibitor.flags});
    }
  }
  if (!round.known || *round.known != now) collector::writeKnownInhibitors(*round.file, now);
}

// --- KDE's PowerDevil ----------------------------------------------------------------------

constexpr const char* kKdeService = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr const char* kKdePath = "/org/kde/Solid/PowerManagement/PolicyAgent";
constexpr const char* kKdeInterface = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr uint64_t kKdeInhibitionActive = 0x1;

// ListInhibitions: (application, reason) pairs without their kind, as a(ss) (Plasma 5) or as
// aas (Plasma 6).
void readKdePairs(Answers& answers, const WireValue* reply) {
  if (!reply || items(*reply).size() != 1) return;
  const auto& list = items(*reply)[0];
  if (list.signature != "a(ss)" && list.signature != "aas") return;
  auto& inhibitions = answers.kde.emplace();
  for (const auto& pair : items(list)) {
    const auto& f = items(pair);
    if (f.size() >= 2) inhibitions.push_back({"", text(f[0]), text(f[1]), ""});
  }
}

void askKde(Answers& answers, BusClient& session) {
  // Plasma 6.5 and later say what each inhibition holds off; older ones only list them.
  session.call({kKdeService,
                kKdePath,
                "org.freedesktop.DBus.Properties",
                "Get",
                {kKdeInterface, "ActiveInhibitions"}},
               "v", [&answers, &session](const WireValue* reply) {
                 const WireValue* value = reply ? &items(items(*reply)[0])[0] : nullptr;
                 if (value && value->signature == "a(ssssu)") {
                   auto& inhibitions = answers.kde.emplace();
                   for (const auto& inhibition : items(*value)) {
                     const auto& f = items(inhibition);
                     if (number(f[4]) & kKdeInhibitionActive) {
                       inhibitions.push_back({text(f[0]), text(f[1]), text(f[2]), text(f[3])});
                     }
                   }
                   return;
                 }
                 session.call({kKdeService, kKdePath, kKdeInterface, "ListInhibitions", {}},
                              std::nullopt,
                              [&answers](const WireValue* list) { readKdePairs(answers, list); });
               });
}

}  // namespace

namespace collector {

Answers collectAnswers() {
  Answers answers;
  BusClient system, session;
  GnomeRound gnome;
  if (system.connect(platform::systemBusAddress())) askLogind(answers, system);
  if (session.connect(platform::sessionBusAddress())) {
    askGnome(answers, session, gnome);
    askKde(answers, session);
  }
  BusClient::runUntilAnswered({&system, &session}, std::chrono::steady_clock::now() + kDeadline);
  rememberGnome(answers, session, gnome);
  // The user's name tells the session manager's own lock, and only a lock of its process can
  // be that: the user database is read only then.
  const auto manager = answers.gnomeManagerPid;
  if (manager && answers.logind &&
      std::any_of(answers.logind->begin(), answers.logind->end(),
                  [manager](const LogindLock& lock) { return lock.pid == *manager; })) {
    answers.user = platform::userName();
  }
  return answers;
}

std::string collectReport() {
  auto names = ApplicationNames::ofThisSession();
  return reportOf(collectAnswers(), names);
}

}  // namespace collector
