// The battery as UPower sums it up in its display device: all batteries of the machine as one.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

struct BatteryState {
  double percent = 0;              // Percentage, 0 to 100
  std::optional<double> energyWh;  // Energy; nothing where it reads 0: some batteries tell none
  // State: 1 charging, 2 discharging, 3 empty, 4 fully charged, 5 pending charge, 6 pending
  // discharge; 0 unknown.
  uint32_t state = 0;
  bool onBattery = false;  // UPower's OnBattery
};

// The battery as UPower's display device tells it now, asked on `system` and waiting at most
// `timeout` in all; nothing when UPower does not answer in time, or when the machine has no
// battery present (the display device is then not present, or of another kind, such as a UPS).
std::optional<BatteryState> readBattery(GDBusConnection* system, std::chrono::milliseconds timeout);

}  // namespace platform
