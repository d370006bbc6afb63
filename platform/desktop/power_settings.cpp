#include "platform/desktop/power_settings.h"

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

#include "platform/base/xdg.h"
#include "platform/desktop/system_power_watch.h"
#include "platform/glib/handles.h"

namespace platform {
namespace {

// Seconds; 0 is never.
struct Timers {
  std::optional<long long> system;
  std::optional<long long> display;
  bool systemFromLogind = false;  // logind's idle action, which counts from the idle hint
};

// --- logind ------------------------------------------------------------------------------

bool isSleepAction(const std::string& action) {
  static const std::set<std::string> sleeping = {"suspend", "hibernate", "hybrid-sleep",
                                                 "suspend-then-hibernate"};
  return sleeping.count(action) > 0;
}

// logind's idle action as a system timer in seconds: 0 when the action does not sleep.
std::optional<long long> logindSystemTimer(const std::optional<LogindIdleAction>& idle) {
  if (!idle) return std::nullopt;
  return isSleepAction(idle->action) ? static_cast<long long>((idle->delayUsec + 999999) / 1000000)
                                     : 0;
}

// --- GNOME ---------------------------------------------------------------------------------

bool usesKeyfile() {
  const char* chosen = std::getenv("GSETTINGS_BACKEND");
  return chosen && std::string(chosen) == "keyfile";
}

// A keyfile backend watches its file only from a main loop, which the poll thread does not
// run, so it is opened afresh for every read; nothing without a configuration folder.
GObjectPtr<GSettingsBackend> keyfileBackend() {
  const auto config = configHome();
  if (!config) return nullptr;
  const std::string file = *config + "/glib-2.0/settings/keyfile";
  return GObjectPtr<GSettingsBackend>(g_keyfile_settings_backend_new(file.c_str(), "/", nullptr));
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
SchemaPtr schema(GSettingsSchemaSource* source, const char* id,
                 std::initializer_list<const char*> keys) {
  SchemaPtr found(g_settings_schema_source_lookup(source, id, TRUE));
  if (!found) return nullptr;
  for (const char* key : keys) {
    if (!g_settings_schema_has_key(found.get(), key)) return nullptr;
  }
  return found;
}

// The settings objects of the default backend are kept from one read to the next: its reads
// are live (dconf looks at its database on every read), and making an object costs dconf a
// pair of match rules on the session bus. They are kept for one schema source and backend.
struct KeptSettings {
  std::mutex mutex;
  SchemaSourcePtr source;
  GObjectPtr<GSettingsBackend> backend;
  std::map<std::string, GObjectPtr<GSettings>> byId;
};

GObjectPtr<GSettings> keptSettings(GSettingsSchemaSource* source, GSettingsSchema* schema,
                                   GSettingsBackend* backend) {
  static auto* kept = new KeptSettings;  // never destroyed: a poll may run until the end
  std::lock_guard lock(kept->mutex);
  if (kept->source.get() != source || kept->backend.get() != backend) {
    kept->byId.clear();
    kept->source.reset(g_settings_schema_source_ref(source));
    kept->backend.reset(G_SETTINGS_BACKEND(g_object_ref(backend)));
  }
  auto& settings = kept->byId[g_settings_schema_get_id(schema)];
  if (!settings) settings.reset(g_settings_new_full(schema, backend, nullptr));
  return GObjectPtr<GSettings>(G_SETTINGS(g_object_ref(settings.get())));
}

std::optional<Timers> fromGnome(bool battery) {
  const std::string power = battery ? "battery" : "ac";
  const std::string timeoutKey = "sleep-inactive-" + power + "-timeout";
  const std::string typeKey = "sleep-inactive-" + power + "-type";
  const SchemaSourcePtr source = schemaSource();
  if (!source) return std::nullopt;
  const auto powerSchema = schema(source.get(), "org.gnome.settings-daemon.plugins.power",
                                  {timeoutKey.c_str(), typeKey.c_str()});
  const auto sessionSchema = schema(source.get(), "org.gnome.desktop.session", {"idle-delay"});
  if (!powerSchema && !sessionSchema) return std::nullopt;
  const bool keyfile = usesKeyfile();
  const auto backend =
      keyfile ? keyfileBackend() : GObjectPtr<GSettingsBackend>(g_settings_backend_get_default());
  if (!backend) return std::nullopt;
  const auto settingsOf = [&](GSettingsSchema* schema) {
    return keyfile ? GObjectPtr<GSettings>(g_settings_new_full(schema, backend.get(), nullptr))
                   : keptSettings(source.get(), schema, backend.get());
  };
  Timers timers;
  if (powerSchema) {
    const auto settings = settingsOf(powerSchema.get());
    const gint seconds = g_settings_get_int(settings.get(), timeoutKey.c_str());
    GCharPtr type(g_settings_get_string(settings.get(), typeKey.c_str()));
    timers.system = isSleepAction(type.get()) ? std::max(seconds, 0) : 0;
  }
  if (sessionSchema) {
    const auto settings = settingsOf(sessionSchema.get());
    timers.display = g_settings_get_uint(settings.get(), "idle-delay");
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
    timers.system = std::max(*idle, 0LL);
  }
  if (const auto off = kdeNumber(config, profile + "/Display", "TurnOffDisplayIdleTimeoutSec")) {
    timers.display = std::max(*off, 0LL);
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
      idleMs && (!type || isKdeSleepAction(*type)) ? std::max((*idleMs + 999) / 1000, 0LL) : 0;
  const auto off = kdeNumber(config, profile + "/DPMSControl", "idleTime");
  timers.display = off ? std::max(*off, 0LL) : 0;
  return timers;
}

std::optional<Timers> fromKde(bool battery) {
  const auto folder = configHome();
  if (!folder) return std::nullopt;
  const std::string profile = battery ? "Battery" : "AC";
  if (const auto config = readKdeConfig(*folder + "/powerdevilrc")) {
    if (auto timers = fromPlasma6(*config, profile)) return timers;
  }
  if (const auto config = readKdeConfig(*folder + "/powermanagementprofilesrc")) {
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
  const SystemPowerState system = systemPowerState();
  const bool battery = system.onBattery;
  const auto desktops = currentDesktops();
  std::optional<Timers> timers;
  if (desktops.count("kde")) timers = fromKde(battery);
  if (!timers && desktops.count("gnome")) timers = fromGnome(battery);
  // KDE's files left behind under another desktop are not what sends this one to sleep.
  if (!timers || !timers->system) {
    // logind's idle action applies under any desktop that sets no timer of its own.
    if (const auto logind = logindSystemTimer(system.idle)) {
      if (!timers) timers = Timers{};
      timers->system = *logind;
      timers->systemFromLogind = true;
    }
  }
  if (!timers || (!timers->system && !timers->display)) return std::nullopt;
  PlistDictionary settings;
  if (timers->system) {
    settings.set(kSystemSleepTimerEntry, minutesFromSeconds(*timers->system));
    settings.set(kSystemSleepSecondsEntry, static_cast<int64_t>(*timers->system));
    settings.set(kSystemSleepCountsFromEntry,
                 timers->systemFromLogind ? kCountsFromIdleHint : kCountsFromIdleTime);
  }
  if (timers->display) {
    settings.set(kDisplaySleepTimerEntry, minutesFromSeconds(*timers->display));
    settings.set(kDisplaySleepSecondsEntry, static_cast<int64_t>(*timers->display));
  }
  return settings;
}

}  // namespace platform
