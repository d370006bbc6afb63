// What woke the machine, from the kernel's wakeup sources read before and after a sleep: the
// source whose counts rose across it. Plain logic over what the platform read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/record.h"
#include "platform/desktop/wakeup_sources.h"

namespace history {

// The cause a wakeup source stands for: "lid", "power-button", "keyboard", "usb", "timer",
// "network", "ac-adapter" or "other", from its name, its device's subsystem and driver.
std::string causeOf(const platform::WakeupSource& source);

// What woke it: of the sources whose event or active count rose between `before` and `after`
// (a count that fell, or that either read lacks, tells nothing: a device removed or replaced),
// the one of the most telling cause; where none rose, the lid when logind saw it opened across
// the sleep. Else nothing: not known, never guessed.
std::optional<Wake> wakeAcross(const std::vector<platform::WakeupSource>& before,
                               const std::vector<platform::WakeupSource>& after, bool lidOpened);

// The words a person reads: "the lid was opened", "a USB device (1-1)".
std::string wakeWords(const Wake& wake);
// What it was woken by, in a line of the report: "the lid", "a USB device".
std::string wokenBy(const Wake& wake);

}  // namespace history
