/*
 * Reads the battery with two questions to UPower: the display device's properties in one call,
 * then OnBattery from the service's own object. Both draw on one deadline, so time spent on the
 * first is lost to the second. A missing Energy or State leaves its default, while other gaps make
 * the whole reading nothing.
 */
#include "platform/desktop/battery.h"

#include "platform/desktop/bus_properties.h"

namespace platform {
namespace {

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kDevice = "org.freedesktop.UPower.Device";
constexpr uint32_t kKindBattery = 2;  // the device's Type

}  // namespace

std::optional<BatteryState> readBattery(GDBusConnection* system,
                                        std::chrono::milliseconds timeout) {
  const CallDeadline deadline(timeout);
  // The device first: without a battery there is nothing more to ask.
  const GVariantPtr device(askAllProperties(system, kUPower, kDisplayDevice, kDevice, deadline));
  if (!device) return std::nullopt;
  // A gboolean and not a bool, because the lookup writes a whole gboolean through the pointer.
  gboolean present = FALSE;
  guint32 kind = 0;
  BatteryState battery;
  // A property of another type than the one asked for counts as missing.
  if (!g_variant_lookup(device.get(), "IsPresent", "b", &present) || !present ||
      !g_variant_lookup(device.get(), "Type", "u", &kind) || kind != kKindBattery ||
      !g_variant_lookup(device.get(), "Percentage", "d", &battery.percent)) {
    return std::nullopt;
  }
  double energy = 0;
  if (g_variant_lookup(device.get(), "Energy", "d", &energy) && energy > 0) {
    battery.energyWh = energy;
  }
  guint32 state = 0;
  if (g_variant_lookup(device.get(), "State", "u", &state)) battery.state = state;

  const GVariantPtr onBattery(askProperty(system, kUPower, kUPowerPath, kUPower, "OnBattery",
                                          G_VARIANT_TYPE_BOOLEAN, deadline));
  if (!onBattery) return std::nullopt;
  battery.onBattery = g_variant_get_boolean(onBattery.get());
  return battery;
}

}  // namespace platform
