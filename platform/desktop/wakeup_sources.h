// The kernel's wakeup sources (/sys/class/wakeup): what may wake the machine or keep it from
// suspending, each with the device it belongs to and how often it fired. Plain sysfs reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct WakeupSource {
  std::string entry;      // "wakeup12": the folder under /sys/class/wakeup
  std::string name;       // "PNP0C0D:00", "rtc0", "1-1", "ACAD", "alarmtimer.0.auto", ...
  std::string subsystem;  // of the device it belongs to: "acpi", "rtc", "usb", "pci", ...;
                          // empty when unknown, and for a source of no device
  std::string driver;     // the device's driver ("button", "rtc_cmos", "e1000e", ...), else empty
  bool network = false;   // the device has network interfaces: a card that may wake on LAN
  // event_count, active_count, wakeup_count; nothing where unreadable or not a number.
  std::optional<uint64_t> eventCount, activeCount, wakeupCount;
};

// Every source under /sys/class/wakeup in the order of their entries' numbers; none when the
// folder is absent or unreadable.
std::vector<WakeupSource> readWakeupSources();

// The interrupt that woke the machine last (/sys/power/pm_wakeup_irq); nothing when the last
// wake came from no interrupt the kernel noted, or the kernel does not tell.
std::optional<int> pmWakeupIrq();

}  // namespace platform
