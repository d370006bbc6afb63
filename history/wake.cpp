/*
 * Works out what woke the machine by comparing the kernel's wakeup sources from before and after,
 * then puts the answer into words. wakeAcross keeps the sources whose counters rose, causeOf sorts
 * each into a cause, and the order of kCauses decides which one wins. The cause strings tie the
 * code together: causeOf yields them, kCauses ranks them, and wakeWords and wokenBy match on them,
 * so a new cause has to be added to each.
 */
#include "history/wake.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/base/text.h"

namespace history {
namespace {

bool startsWith(const std::string& text, const char* start) {
  return text.rfind(start, 0) == 0;
}

// "1-1", "1-1.2", "usb1": the kernel's names of USB devices and buses.
bool looksLikeUsb(const std::string& name) {
  // "usb1" passes; "usb" alone or "usbhid" does not.
  if (startsWith(name, "usb")) return name.size() > 3 && std::isdigit(name[3]);
  const size_t dash = name.find('-');
  // A dash must stand between other characters, so "-1" and "1-" are refused.
  if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isdigit(c) || c == '-' || c == '.'; });
}

// The causes, the most telling first: a lid or a button is what a person did; a timer or a
// device nobody names is what remains when nothing else rose.
constexpr const char* kCauses[] = {"lid",     "power-button", "keyboard", "usb",
                                   "network", "ac-adapter",   "timer",    "other"};

// A cause missing from kCauses gets the array's size, 8, which wakeAcross never takes as better
// than its start value.
size_t rankOf(const std::string& cause) {
  const auto at = std::find(std::begin(kCauses), std::end(kCauses), cause);
  return static_cast<size_t>(at - std::begin(kCauses));
}

// A count missing on either side, or one that fell, is no rise.
bool rose(const std::optional<uint64_t>& before, const std::optional<uint64_t>& after) {
  return before && after && *after > *before;
}

}  // namespace

// The first match wins, so the order matters: a network device on the USB bus is "network",
// because that flag is tested before the bus.
std::string causeOf(const platform::WakeupSource& source) {
  const std::string& name = source.name;
  if (startsWith(name, "PNP0C0D") || name.find("LID") != std::string::npos) return "lid";
  if (startsWith(name, "PNP0C0C") || startsWith(name, "LNXPWRBN") ||
      name.find("PWRB") != std::string::npos) {
    return "power-button";
  }
  if (startsWith(name, "ACPI0003") || name == "AC" || name == "ACAD" || startsWith(name, "ADP") ||
      source.driver == "ac") {
    return "ac-adapter";
  }
  if (source.network) return "network";
  if (source.subsystem == "usb" || source.driver == "usb" || looksLikeUsb(name)) return "usb";
  if (source.subsystem == "serio" || source.driver == "atkbd" || name == "i8042" ||
      startsWith(name, "serio")) {
    return "keyboard";
  }
  if (source.subsystem == "rtc" || startsWith(name, "rtc") || startsWith(name, "alarmtimer")) {
    return "timer";
  }
  return "other";
}

std::optional<Wake> wakeAcross(const std::vector<platform::WakeupSource>& before,
                               const std::vector<platform::WakeupSource>& after, bool lidOpened) {
  std::optional<Wake> best;
  size_t bestRank = std::size(kCauses);
  for (const platform::WakeupSource& now : after) {
    // Entry and name must both match; a source that appeared only afterwards has no earlier count
    // to compare and is skipped.
    const auto then = std::find_if(before.begin(), before.end(), [&](const auto& source) {
      return source.entry == now.entry && source.name == now.name;
    });
    if (then == before.end()) continue;
    if (!rose(then->eventCount, now.eventCount) && !rose(then->activeCount, now.activeCount)) {
      continue;
    }
    const std::string cause = causeOf(now);
    // Strictly lower, so among equal causes the first in `after` stays. If usb (3), lid (0) and
    // timer (6) all rose, lid replaces usb and timer changes nothing.
    if (rankOf(cause) < bestRank) {
      bestRank = rankOf(cause);
      best = Wake{cause, now.name};
    }
  }
  // The lid's own state counts only when no source rose; there is then no device to name.
  if (!best && lidOpened) best = Wake{"lid", ""};
  return best;
}

std::string wakeWords(const Wake& wake) {
  const std::string device = platform::printable(wake.device);
  const std::string named = device.empty() ? "" : " (" + device + ")";
  if (wake.source == "lid") return "the lid was opened";
  if (wake.source == "power-button") return "the power button was pressed";
  if (wake.source == "keyboard") return "a key was pressed";
  if (wake.source == "usb") return "a USB device" + named;
  if (wake.source == "network") return "the network" + named;
  if (wake.source == "ac-adapter") return "the power adapter was plugged in or out";
  if (wake.source == "timer") return "a timer went off" + named;
  // "other" and any unlisted cause end here.
  return device.empty() ? "a device the kernel does not name" : "the device " + device;
}

std::string wokenBy(const Wake& wake) {
  if (wake.source == "lid") return "the lid";
  if (wake.source == "power-button") return "the power button";
  if (wake.source == "keyboard") return "the keyboard";
  if (wake.source == "usb") return "a USB device";
  if (wake.source == "network") return "the network";
  if (wake.source == "ac-adapter") return "the power adapter";
  if (wake.source == "timer") return "a timer";
  return wake.device.empty() ? "a device" : platform::printable(wake.device);
}

}  // namespace history
