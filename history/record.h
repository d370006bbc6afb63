// The history's plain data: what kept the machine awake, when it slept, when nobody was there
// and when nothing was known. Times are seconds since the epoch, on the wall clock.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace history {

// A record that saw a poll this recently covers the time up to now: polls come every five
// seconds, and a module silent for three intervals is not running.
inline constexpr std::int64_t kCoverSlackSeconds = 15;

// What a row keeps awake, as the metrics name it.
enum class Kind { Sleep, Display };
const char* kindName(Kind kind);  // "sleep", "display"
std::optional<Kind> kindNamed(const std::string& name);

// One row of a poll, as the views read it: which application keeps what awake, and why.
struct Holder {
  std::string app;
  Kind kind = Kind::Sleep;
  std::string reason;
  auto operator<=>(const Holder&) const = default;
};

// The battery at a moment, as the desktop's power service tells it.
struct Battery {
  double percent = 0;
  std::optional<double> wh{};  // the energy it holds, where the battery tells it
  bool operator==(const Battery&) const = default;
};

// What woke the machine: the cause a person reads ("lid", "power-button", "keyboard", "usb",
// "timer", "network", "ac-adapter" or "other") and the kernel's name of the device that
// signalled it ("PNP0C0D:00", "rtc0"), free text as the kernel has it.
struct Wake {
  std::string source, device;
  bool operator==(const Wake&) const = default;
};

// A suspend that the kernel began and gave up: when, the device that refused, the step it
// failed at and the error, each as the kernel tells it (empty or nothing where it does not).
struct FailedSuspend {
  std::int64_t at = 0;
  std::string device, step;
  std::optional<int> error{};
  bool operator==(const FailedSuspend&) const = default;
};

// What a poll tells the recorder.
struct Poll {
  std::int64_t wall = 0;    // when it came
  std::int64_t steady = 0;  // the monotonic clock then, which neither a step nor a suspend moves
  std::vector<Holder> holders;
  std::optional<int> idleSeconds;         // how long nobody touched the machine, where known
  std::optional<int> systemTimerSeconds;  // the system-sleep timer; 0 is never
};

// The periods of the machine itself: asleep (logind's PrepareForSleep), the user away (idle past
// the system timer), nothing known (no poll came: the module, the recorder or the bus was not
// there), and the lid closed (logind's LidClosed).
enum class Period { Slept, Away, Unknown, LidClosed };
inline constexpr int kPeriods = 4;
const char* periodName(Period period);

// One thing the store keeps: the holders from a moment on, a period that opens or closes, or
// a sleep that never was: the suspend that opened it failed.
struct Change {
  enum class Type { Holders, Open, Close, Failed };
  Change() = default;
  Change(Type type_, std::int64_t at_, std::vector<Holder> holders_, Period period_, int timer_)
      : type(type_), at(at_), holders(std::move(holders_)), period(period_), timer(timer_) {}

  Type type = Type::Holders;
  std::int64_t at = 0;
  std::vector<Holder> holders;      // Holders: every holder from `at` on, sorted
  Period period = Period::Unknown;  // Open, Close
  int timer = 0;                    // Open of Away: the system timer that ran out, in seconds
  std::optional<Battery> battery;   // Open, Close: the battery then, where known
  std::optional<Wake> wake;         // Close of Slept: what woke it, where known
  FailedSuspend failed;             // Failed: the suspend that failed (`at` as the sleep's open)
  bool operator==(const Change&) const = default;
};

// A holder's span, closed or cut at the end of what the record covers.
struct Span {
  Holder holder;
  std::int64_t from = 0, to = 0;
};
struct PeriodSpan {
  Period period = Period::Unknown;
  std::int64_t from = 0, to = 0;
  int timer = 0;                                      // Away only
  std::optional<Battery> fromBattery{}, toBattery{};  // where known at its start and its end
  std::optional<Wake> wake{};                         // Slept only, where known
};

// The record between two moments, as the store gives it back. A span of an application and
// kind that goes on where its last one ended is one span, with the reason it had last; each
// names its holder by its place in `holders`.
struct Record {
  struct HeldSpan {
    std::uint32_t holder = 0;  // in `holders`
    std::int64_t from = 0, to = 0;
  };
  std::int64_t since = 0, until = 0;
  std::vector<Holder> holders;
  std::vector<HeldSpan> spans;      // by their start
  std::vector<PeriodSpan> periods;  // by their start; the time before the record began is Unknown
  std::vector<FailedSuspend> failedSuspends{};  // by when

  // Adds a span of `holder`, and the holder where it is new.
  void add(const Holder& holder, std::int64_t from, std::int64_t to);
  Span span(size_t i) const { return {holders[spans[i].holder], spans[i].from, spans[i].to}; }
};

// Counts over a record, for the metrics: how many sleeps, what woke them, the suspends that
// failed, and how long each application held the machine while nobody was there.
struct FleetCounts {
  std::int64_t sleeps = 0;
  // The sleeps whose wake is known, by its source.
  std::map<std::string, std::int64_t> wakes{};
  std::int64_t failedSuspends = 0;
  // The seconds each application and kind held the machine after the system timer ran out
  // while nobody was there; the overlapping spans of one application and kind counted once.
  std::map<std::pair<std::string, Kind>, std::int64_t> heldWhileAway{};
  bool operator==(const FleetCounts&) const = default;
};

// What a recorder left open in the store when it ended, and the last poll it saw.
struct LeftOpen {
  bool holders = false;  // the last state had holders
  std::vector<Period> periods;
  std::optional<std::int64_t> lastPoll;
  std::optional<std::int64_t> lastChange;
};

}  // namespace history
