// The collector's work: asks every inhibitor source at once, within one deadline, and gives
// what they answered as records (collector/records.h). A source that is missing, fails or is
// late is left out. It runs once per poll, in the report's Ruby or as lumox-collect, so it
// spawns nothing, starts no thread, asks nothing twice and never starts a service that is not
// running.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "collector/bus_client.h"
#include "collector/collect.h"
#include "collector/records.h"

namespace {

using collector::BusClient;
using collector::WireValue;

// Every answer must be in by then; the script waits a little longer for the collector.
constexpr std::chrono::milliseconds kDeadline{1500};

struct LogindLock {
  std::string what, who, why, mode;
  uint64_t uid = 0, pid = 0;
};

struct GnomeInhibitor {
  std::optional<std::string> appId, reason;
  std::optional<uint64_t> flags;
};

struct KdeInhibition {
  std::string what, who, why, mode;
};

// What the sources answered, filled in by the replies as they come.
struct Collection {
  std::optional<std::vector<LogindLock>> logind;
  std::optional<std::vector<GnomeInhibitor>> gnome;  // in the order GetInhibitors gave
  std::optional<uint64_t> gnomeManagerPid;
  std::optional<std::vector<KdeInhibition>> kde;
};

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

void askLogind(Collection& collection, BusClient& system) {
  system.call({"org.freedesktop.login1",
               "/org/freedesktop/login1",
               "org.freedesktop.login1.Manager",
               "ListInhibitors",
               {}},
              "a(ssssuu)", [&collection](const WireValue* reply) {
                if (!reply) return;
                auto& locks = collection.logind.emplace();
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

void askGnomeInhibitor(Collection& collection, BusClient& session, const std::string& path,
                       size_t index) {
  const auto text = [&collection, index](std::optional<std::string> GnomeInhibitor::*field) {
    return [&collection, index, field](const WireValue* reply) {
      if (reply) (*collection.gnome)[index].*field = *items(*reply)[0].text();
    };
  };
  session.call({kGnomeService, path, kGnomeInhibitor, "GetAppId", {}}, "s",
               text(&GnomeInhibitor::appId));
  session.call({kGnomeService, path, kGnomeInhibitor, "GetReason", {}}, "s",
               text(&GnomeInhibitor::reason));
  session.call({kGnomeService, path, kGnomeInhibitor, "GetFlags", {}}, "u",
               [&collection, index](const WireValue* reply) {
                 if (reply) (*collection.gnome)[index].flags = number(items(*reply)[0]);
               });
}

void askGnome(Collection& collection, BusClient& session) {
  session.call({kGnomeService, "/org/gnome/SessionManager", kGnomeService, "GetInhibitors", {}},
               "ao", [&collection, &session](const WireValue* reply) {
                 if (!reply) return;
                 const auto& paths = items(items(*reply)[0]);
                 // Never resized: the replies to the calls below fill it by index.
                 collection.gnome.emplace(paths.size());
                 for (size_t i = 0; i < paths.size(); ++i) {
                   askGnomeInhibitor(collection, session, text(paths[i]), i);
                 }
               });
  // The session manager's own lock in logind is told by the process that holds the name.
  session.call({"org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus",
                "GetConnectionUnixProcessID",
                {kGnomeService}},
               "u", [&collection](const WireValue* reply) {
                 if (reply) collection.gnomeManagerPid = number(items(*reply)[0]);
               });
}

// --- KDE's PowerDevil ----------------------------------------------------------------------

constexpr const char* kKdeService = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr const char* kKdePath = "/org/kde/Solid/PowerManagement/PolicyAgent";
constexpr const char* kKdeInterface = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr uint64_t kKdeInhibitionActive = 0x1;

// ListInhibitions: (application, reason) pairs without their kind, as a(ss) (Plasma 5) or as
// aas (Plasma 6).
void readKdePairs(Collection& collection, const WireValue* reply) {
  if (!reply || items(*reply).size() != 1) return;
  const auto& list = items(*reply)[0];
  if (list.signature != "a(ss)" && list.signature != "aas") return;
  auto& inhibitions = collection.kde.emplace();
  for (const auto& pair : items(list)) {
    const auto& f = items(pair);
    if (f.size() >= 2) inhibitions.push_back({"", text(f[0]), text(f[1]), ""});
  }
}

void askKde(Collection& collection, BusClient& session) {
  // Plasma 6.5 and later say what each inhibition holds off; older ones only list them.
  session.call({kKdeService,
                kKdePath,
                "org.freedesktop.DBus.Properties",
                "Get",
                {kKdeInterface, "ActiveInhibitions"}},
               "v", [&collection, &session](const WireValue* reply) {
                 const WireValue* value = reply ? &items(items(*reply)[0])[0] : nullptr;
                 if (value && value->signature == "a(ssssu)") {
                   auto& inhibitions = collection.kde.emplace();
                   for (const auto& inhibition : items(*value)) {
                     const auto& f = items(inhibition);
                     if (number(f[4]) & kKdeInhibitionActive) {
                       inhibitions.push_back({text(f[0]), text(f[1]), text(f[2]), text(f[3])});
                     }
                   }
                   return;
                 }
                 session.call(
                     {kKdeService, kKdePath, kKdeInterface, "ListInhibitions", {}}, std::nullopt,
                     [&collection](const WireValue* list) { readKdePairs(collection, list); });
               });
}

// --- the records ---------------------------------------------------------------------------

std::string userName() {
  passwd entry{}, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return found->pw_name;
  }
  return std::to_string(::getuid());
}

collector::Records recordsOf(const Collection& collection) {
  collector::Records records;
  records.add({"user", userName()});
  if (collection.logind) {
    records.add({"source", "logind"});
    for (const auto& lock : *collection.logind) {
      records.add({"lock", lock.what, lock.who, lock.why, lock.mode, std::to_string(lock.uid),
                   std::to_string(lock.pid)});
    }
  }
  if (collection.gnome) {
    records.add({"source", "gnome"});
    if (collection.gnomeManagerPid) {
      records.add({"gnome-manager", std::to_string(*collection.gnomeManagerPid)});
    }
    for (const auto& inhibitor : *collection.gnome) {
      if (!inhibitor.flags) continue;  // gone while it was asked about, or late
      records.add({"gnome", inhibitor.appId.value_or(""), inhibitor.reason.value_or(""),
                   std::to_string(*inhibitor.flags)});
    }
  }
  if (collection.kde) {
    records.add({"source", "kde"});
    for (const auto& inhibition : *collection.kde) {
      records.add({"kde", inhibition.what, inhibition.who, inhibition.why, inhibition.mode});
    }
  }
  return records;
}

}  // namespace

namespace collector {

// Asks every source at once, within one deadline, and gives what they answered as records.
std::string collectRecords() {
  Collection collection;
  BusClient system, session;
  if (system.connect(collector::systemBusAddress())) askLogind(collection, system);
  if (session.connect(collector::sessionBusAddress())) {
    askGnome(collection, session);
    askKde(collection, session);
  }
  BusClient::runUntilAnswered({&system, &session}, std::chrono::steady_clock::now() + kDeadline);
  return recordsOf(collection).bytes();
}

}  // namespace collector
