#include "platform/power_settings.h"

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/handles.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 250;

struct Timers {
  std::optional<int32_t> system;
  std::optional<int32_t> display;
};

// --- the system bus: power source and logind ---------------------------------------------

// One connection for every read: opening one costs a handshake with the bus each poll. A
// connection that the bus has closed (a restarted bus) is replaced on the next read.
GObjectPtr<GDBusConnection> systemBus() {
  static std::mutex mutex;
  static GDBusConnection* kept = nullptr;  // never freed: reads may run until the process ends
  std::lock_guard lock(mutex);
  if (kept && g_dbus_connection_is_closed(kept)) {
    g_object_unref(kept);
    kept = nullptr;
  }
  if (!kept) {
    kept = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (kept) g_dbus_connection_set_exit_on_close(kept, FALSE);  // a restarted bus ends nothing
  }
  return GObjectPtr<GDBusConnection>(kept ? G_DBUS_CONNECTION(g_object_ref(kept)) : nullptr);
}

GVariantPtr property(GDBusConnection* bus, const char* service, const char* path,
                     const char* interface, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, service, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return GVariantPtr(value);
}

bool onBattery(GDBusConnection* bus) {
  if (!bus) return false;
  const auto value = property(bus, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                              "org.freedesktop.UPower", "OnBattery");
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get());
}

bool isSleepAction(const std::string& action) {
  static const std::set<std::string> sleeping = {"suspend", "hibernate", "hybrid-sleep",
                                                 "suspend-then-hibernate"};
  return sleeping.count(action) > 0;
}

std::optional<Timers> fromLogind(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  const char* service = "org.freedesktop.login1";
  const char* path = "/org/freedesktop/login1";
  const char* interface = "org.freedesktop.login1.Manager";
  const auto action = property(bus, service, path, interface, "IdleAction");
  const auto delay = property(bus, service, path, interface, "IdleActionUSec");
  if (!action || !delay || !g_variant_is_of_type(action.get(), G_VARIANT_TYPE_STRING) ||
      !g_variant_is_of_type(delay.get(), G_VARIANT_TYPE_UINT64)) {
    return std::nullopt;
  }
  Timers timers;
  const auto usec = g_variant_get_uint64(delay.get());
  timers.system = isSleepAction(g_variant_get_string(action.get(), nullptr))
                      ? minutesFromSeconds(static_cast<long long>((usec + 999999) / 1000000))
                      : 0;
  return timers;
}

// --- GNOME ---------------------------------------------------------------------------------

std::set<std::string> currentDesktops() {
  std::set<std::string> desktops;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string all = value ? value : "";
  std::transform(all.begin(), all.end(), all.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = std::min(all.find(':', start), all.size());
    if (end > start) desktops.insert(all.substr(start, end - start));
    start = end + 1;
  }
  return desktops;
}

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

// The backend GSettings reads through. A keyfile backend watches its file only from a main
// loop, which the poll thread does not run, so it is opened afresh for every read.
GObjectPtr<GSettingsBackend> settingsBackend() {
  const char* chosen = std::getenv("GSETTINGS_BACKEND");
  if (chosen && std::string(chosen) == "keyfile") {
    const std::string file = configHome() + "/glib-2.0/settings/keyfile";
    return GObjectPtr<GSettingsBackend>(g_keyfile_settings_backend_new(file.c_str(), "/", nullptr));
  }
  return GObjectPtr<GSettingsBackend>(g_settings_backend_get_default());
}

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

struct SchemaSourceUnref {
  void operator()(GSettingsSchemaSource* source) const { g_settings_schema_source_unref(source); }
};
using SchemaSourcePtr = std::unique_ptr<GSettingsSchemaSource, SchemaSourceUnref>;

std::mutex schemaSourceMutex;
SchemaSourcePtr chosenSchemaSource;

SchemaSourcePtr schemaSource() {
  std::lock_guard lock(schemaSourceMutex);
  GSettingsSchemaSource* source =
      chosenSchemaSource ? chosenSchemaSource.get() : g_settings_schema_source_get_default();
  return SchemaSourcePtr(source ? g_settings_schema_source_ref(source) : nullptr);
}

// Opening a schema that is not installed aborts the process: look it up first.
SchemaPtr schema(const char* id, std::initializer_list<const char*> keys) {
  const SchemaSourcePtr source = schemaSource();
  if (!source) return nullptr;
  SchemaPtr found(g_settings_schema_source_lookup(source.get(), id, TRUE));
  if (!found) return nullptr;
  for (const char* key : keys) {
    if (!g_settings_schema_has_key(found.get(), key)) return nullptr;
  }
  return found;
}

std::optional<Timers> fromGnome(bool battery) {
  const std::string source = battery ? "battery" : "ac";
  const std::string timeoutKey = "sleep-inactive-" + source + "-timeout";
  const std::string typeKey = "sleep-inactive-" + source + "-type";
  auto power =
      schema("org.gnome.settings-daemon.plugins.power", {timeoutKey.c_str(), typeKey.c_str()});
  auto session = schema("org.gnome.desktop.session", {"idle-delay"});
  if (!power && !session) return std::nullopt;
  auto backend = settingsBackend();
  Timers timers;
  if (power) {
    GObjectPtr<GSettings> settings(g_settings_new_full(power.get(), backend.get(), nullptr));
    const gint seconds = g_settings_get_int(settings.get(), timeoutKey.c_str());
    GCharPtr type(g_settings_get_string(settings.get(), typeKey.c_str()));
    timers.system = isSleepAction(type.get()) ? minutesFromSeconds(seconds) : 0;
  }
  if (session) {
    GObjectPtr<GSettings> settings(g_settings_new_full(session.get(), backend.get(), nullptr));
    timers.display = minutesFromSeconds(g_settings_get_uint(settings.get(), "idle-delay"));
  }
  return timers;
}

// --- KDE Plasma ----------------------------------------------------------------------------

// KDE's configuration files: "[AC][SuspendSession]" groups, "key=value" lines.
using KdeConfig = std::map<std::string, std::map<std::string, std::string>>;

std::optional<KdeConfig> readKdeConfig(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  KdeConfig config;
  std::string group, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group.clear();
      for (char c : line) {
        if (c != '[' && c != ']') group += c;
        if (c == ']') group += '/';
      }
      if (!group.empty()) group.pop_back();
      continue;
    }
    const size_t equals = line.find('=');
    if (equals != std::string::npos)
      config[group][line.substr(0, equals)] = line.substr(equals + 1);
  }
  return config;
}

std::optional<long long> kdeNumber(const KdeConfig& config, const std::string& group,
                                   const std::string& key) {
  const auto g = config.find(group);
  if (g == config.end()) return std::nullopt;
  const auto k = g->second.find(key);
  if (k == g->second.end()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(k->second.c_str(), &end, 10);
  if (end == k->second.c_str()) return std::nullopt;
  return value;
}

// PowerDevil's suspend actions (its SuspendSession types): which of them put the machine to
// sleep. Shutdown (8), lock screen (32) and nothing (0) do not.
enum KdeSuspendType : long long {
  kKdeSuspendToRam = 1,
  kKdeSuspendToDisk = 2,
  kKdeHybridSuspend = 4,
};

bool isKdeSleepAction(long long action) {
  return action == kKdeSuspendToRam || action == kKdeSuspendToDisk || action == kKdeHybridSuspend;
}

// Plasma 6 (powerdevilrc): seconds; only settings that differ from the defaults are written,
// so a profile without either timer gives nothing.
std::optional<Timers> fromPlasma6(const KdeConfig& config, const std::string& profile) {
  Timers timers;
  const std::string suspend = profile + "/SuspendAndShutdown";
  const auto action = kdeNumber(config, suspend, "AutoSuspendAction");
  const auto idle = kdeNumber(config, suspend, "AutoSuspendIdleTimeoutSec");
  if (action && !isKdeSleepAction(*action)) {
    timers.system = 0;
  } else if (idle) {
    timers.system = minutesFromSeconds(*idle);
  }
  if (const auto off = kdeNumber(config, profile + "/Display", "TurnOffDisplayIdleTimeoutSec")) {
    timers.display = minutesFromSeconds(*off);
  }
  if (!timers.system && !timers.display) return std::nullopt;
  return timers;
}

// Plasma 5 (powermanagementprofilesrc): a profile lists the actions it runs; the suspend time
// is in milliseconds, the display-off time in seconds; an action the profile lacks is never.
std::optional<Timers> fromPlasma5(const KdeConfig& config, const std::string& profile) {
  const bool hasProfile = std::any_of(config.begin(), config.end(), [&](const auto& group) {
    return group.first == profile || group.first.rfind(profile + "/", 0) == 0;
  });
  if (!hasProfile) return std::nullopt;
  Timers timers;
  const std::string suspend = profile + "/SuspendSession";
  const auto type = kdeNumber(config, suspend, "suspendType");
  const auto idleMs = kdeNumber(config, suspend, "idleTime");
  timers.system =
      idleMs && (!type || isKdeSleepAction(*type)) ? minutesFromSeconds((*idleMs + 999) / 1000) : 0;
  const auto off = kdeNumber(config, profile + "/DPMSControl", "idleTime");
  timers.display = off ? minutesFromSeconds(*off) : 0;
  return timers;
}

std::optional<Timers> fromKde(bool battery) {
  const std::string profile = battery ? "Battery" : "AC";
  if (const auto config = readKdeConfig(configHome() + "/powerdevilrc")) {
    if (auto timers = fromPlasma6(*config, profile)) return timers;
  }
  if (const auto config = readKdeConfig(configHome() + "/powermanagementprofilesrc")) {
    return fromPlasma5(*config, profile);
  }
  return std::nullopt;
}

}  // namespace

void setSchemaSource(GSettingsSchemaSource* source) {
  std::lock_guard lock(schemaSourceMutex);
  chosenSchemaSource.reset(source ? g_settings_schema_source_ref(source) : nullptr);
}

int32_t minutesFromSeconds(long long seconds) {
  if (seconds <= 0) return 0;
  const long long minutes = (seconds + 59) / 60;
  return static_cast<int32_t>(std::min<long long>(minutes, INT32_MAX));
}

std::optional<PlistDictionary> currentPowerSettings() {
  const auto bus = systemBus();
  const bool battery = onBattery(bus.get());
  const auto desktops = currentDesktops();
  std::optional<Timers> timers;
  if (desktops.count("kde")) timers = fromKde(battery);
  if (!timers && desktops.count("gnome")) timers = fromGnome(battery);
  // KDE's files left behind under another desktop are not what sends this one to sleep.
  if (!timers || !timers->system) {
    // logind's idle action applies under any desktop that sets no timer of its own.
    if (const auto logind = fromLogind(bus.get())) {
      if (!timers) timers = Timers{};
      timers->system = logind->system;
    }
  }
  if (!timers || (!timers->system && !timers->display)) return std::nullopt;
  PlistDictionary settings;
  if (timers->system) settings.set("System Sleep Timer", *timers->system);
  if (timers->display) settings.set("Display Sleep Timer", *timers->display);
  return settings;
}

}  // namespace platform
