#include "collector/report.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/safe_text.h"
#include "report/format.h"

namespace collector {
namespace {

// GsmInhibitorFlag: what a session manager inhibitor holds off.
constexpr uint64_t kGsmInhibitSuspend = 4;
constexpr uint64_t kGsmInhibitIdle = 8;

bool isBlocking(std::string_view mode) {
  return mode == "block" || mode == "block-weak";
}

// Whether the ":"-separated kinds of a lock name `kind`.
bool hasKind(std::string_view kinds, std::string_view kind) {
  while (true) {
    const size_t colon = kinds.find(':');
    if (kinds.substr(0, colon) == kind) return true;
    if (colon == std::string_view::npos) return false;
    kinds.remove_prefix(colon + 1);
  }
}

class Entries {
 public:
  // The entries of one inhibitor: one for system sleep, one for the display's, as it holds off
  // either.
  void add(std::string_view name, std::string_view reason, bool sleep, bool display) {
    if (!sleep && !display) return;
    std::string who = safeText(name);
    if (who.empty()) who = "Unknown";
    const std::string why = safeText(reason);
    if (sleep) entry(who, report::kSystemSleepPhrase, why);
    if (display) entry(who, report::kDisplaySleepPhrase, why);
  }

  std::string text;

 private:
  void entry(const std::string& who, std::string_view effect, const std::string& why) {
    text += who;
    text += ' ';
    text += report::kNameMarker;
    text += ' ';
    text += effect;
    if (!why.empty()) text += " (" + why + ")";
    text += report::kEntryEnd;
    text += '\n';
  }
};

// logind's locks: "sleep" in block or block-weak mode holds off system sleep, "idle" in either
// mode (logind's idle action honours block-weak too) the display's. Delay and handle-* locks
// keep nothing awake. gnome-session's own summary lock, taken in the user's name by the process
// that owns the session manager's bus name, is left out: its inhibitors stand for it.
void logindEntries(const Answers& answers, ApplicationNames& names, Entries& entries) {
  for (const auto& lock : *answers.logind) {
    if (!isBlocking(lock.mode)) continue;
    if (answers.gnomeManagerPid && lock.pid == *answers.gnomeManagerPid &&
        lock.who == answers.user) {
      continue;
    }
    const std::string name =
        lock.who.empty() ? ApplicationNames::processName(lock.pid) : names.name(lock.who);
    entries.add(name, lock.why, hasKind(lock.what, "sleep"), hasKind(lock.what, "idle"));
  }
}

void gnomeEntries(const Answers& answers, ApplicationNames& names, Entries& entries) {
  for (const auto& inhibitor : *answers.gnome) {
    if (!inhibitor.flags) continue;  // gone while it was asked about, or late
    entries.add(names.name(inhibitor.appId.value_or("")), inhibitor.reason.value_or(""),
                (*inhibitor.flags & kGsmInhibitSuspend) != 0,
                (*inhibitor.flags & kGsmInhibitIdle) != 0);
  }
}

// PowerDevil lists a copy of every blocking logind lock on sleep or idle beside its own
// inhibitions; each is shown once, from logind. Where PowerDevil gives the kind ("sleep",
// "idle"), it is used; an inhibition without one holds off sleep.
void kdeEntries(const Answers& answers, ApplicationNames& names, Entries& entries) {
  std::vector<std::pair<std::string_view, std::string_view>> mirrored;
  if (answers.logind) {
    for (const auto& lock : *answers.logind) {
      if (isBlocking(lock.mode) && (hasKind(lock.what, "sleep") || hasKind(lock.what, "idle"))) {
        mirrored.emplace_back(lock.who, lock.why);
      }
    }
  }
  for (const auto& inhibition : *answers.kde) {
    const std::pair<std::string_view, std::string_view> key(inhibition.who, inhibition.why);
    if (std::find(mirrored.begin(), mirrored.end(), key) != mirrored.end()) continue;
    const bool unsaid = inhibition.what.empty();
    entries.add(names.name(inhibition.who), inhibition.why,
                unsaid || hasKind(inhibition.what, "sleep"),
                !unsaid && hasKind(inhibition.what, "idle"));
  }
}

}  // namespace

std::string reportOf(const Answers& answers, ApplicationNames& names) {
  std::string sources;
  Entries entries;
  const auto answered = [&sources](std::string_view name) {
    sources += sources.empty() ? "" : ", ";
    sources += name;
  };
  if (answers.logind) {
    answered("logind");
    logindEntries(answers, names, entries);
  }
  if (answers.gnome) {
    answered("GNOME session");
    gnomeEntries(answers, names, entries);
  }
  if (answers.kde) {
    answered("KDE");
    kdeEntries(answers, names, entries);
  }
  const std::string header = sources.empty() ? "Lumox power report: no source answered"
                                             : "Lumox power report from " + sources;
  std::string text = header;
  text += '\n';
  text += report::kSectionMarker;
  text += '\n';
  text += entries.text;
  text += report::kSectionMarker;
  text += '\n';
  return text;
}

}  // namespace collector
