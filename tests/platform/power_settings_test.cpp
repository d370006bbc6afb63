// Every case points the desktop, the configuration directory and the schema source where it
// likes, and puts them back afterwards: the cases run in one process in any order.
#include "platform/desktop/power_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using platform::currentPowerSettings;
using platform::PlistDictionary;
using platform::PlistValue;

struct SchemaSourceUnref {
  void operator()(GSettingsSchemaSource* source) const { g_settings_schema_source_unref(source); }
};
using SchemaSourcePtr = std::unique_ptr<GSettingsSchemaSource, SchemaSourceUnref>;

SchemaSourcePtr schemaSourceIn(const std::string& directory) {
  return SchemaSourcePtr(
      g_settings_schema_source_new_from_directory(directory.c_str(), nullptr, TRUE, nullptr));
}

constexpr const char* kSystemSchemas = "/usr/share/glib-2.0/schemas";

class PowerSettingsTest : public ::testing::Test {
 protected:
  PowerSettingsTest() {
    std::string pattern = (fs::temp_directory_path() / "lumox-power-XXXXXX").string();
    config = mkdtemp(pattern.data());
    env.set("XDG_CONFIG_HOME", config);
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + config + "/no-system-bus");
    env.set("XDG_CURRENT_DESKTOP", "");
    env.unset("GSETTINGS_BACKEND");
  }
  ~PowerSettingsTest() override {
    platform::setSchemaSource(nullptr);
    fs::remove_all(config);
  }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(config + "/" + relative).parent_path());
    std::ofstream(config + "/" + relative, std::ios::trunc) << text;
  }
  void useGnome() {
    if (!fs::exists(std::string(kSystemSchemas) +
                    "/org.gnome.settings-daemon.plugins.power.gschema.xml")) {
      GTEST_SKIP() << "the GNOME power schema is not installed";
    }
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    env.set("GSETTINGS_BACKEND", "keyfile");
    const auto source = schemaSourceIn(kSystemSchemas);
    ASSERT_TRUE(source);
    platform::setSchemaSource(source.get());
  }
  void gnomeSettings(const std::string& timeout, const std::string& type, const std::string& idle) {
    write("glib-2.0/settings/keyfile",
          "[org/gnome/settings-daemon/plugins/power]\nsleep-inactive-ac-timeout=" + timeout +
              "\nsleep-inactive-ac-type='" + type +
              "'\n\n[org/gnome/desktop/session]\nidle-delay=uint32 " + idle + "\n");
  }

  // The timers in minutes (as a host shows them) and exactly, in seconds (for the time left).
  static PlistDictionary expect(int32_t system, int32_t display, int64_t systemSeconds,
                                int64_t displaySeconds) {
    PlistDictionary d;
    d.set("System Sleep Timer", system);
    d.set("System Sleep Seconds", systemSeconds);
    d.set("System Sleep Counts From", "idle time");
    d.set("Display Sleep Timer", display);
    d.set("Display Sleep Seconds", displaySeconds);
    return d;
  }

  testsupport::ScopedEnv env;
  std::string config;
};

TEST_F(PowerSettingsTest, GnomeTimersInWholeMinutesRoundedUpAndReadAfresh) {
  useGnome();
  if (IsSkipped()) return;
  gnomeSettings("1800", "suspend", "90");
  EXPECT_EQ(currentPowerSettings(), expect(30, 2, 1800, 90));
  gnomeSettings("30", "hibernate", "0");  // 30 seconds never reads as never
  EXPECT_EQ(currentPowerSettings(), expect(1, 0, 30, 0));
  gnomeSettings("1800", "nothing", "600");  // no sleep action: never
  EXPECT_EQ(currentPowerSettings(), expect(0, 10, 0, 600));
}

TEST_F(PowerSettingsTest, GnomeWithoutItsSchemasReadsNothingAndDoesNotAbort) {
  // A schema source that holds only a schema of some other program.
  const std::string schemas = config + "/schemas";
  write("schemas/org.example.other.gschema.xml",
        "<schemalist><schema id='org.example.other' path='/org/example/other/'>"
        "<key name='k' type='i'><default>1</default></key></schema></schemalist>");
  ASSERT_EQ(std::system(("glib-compile-schemas " + schemas).c_str()), 0);
  const auto source = schemaSourceIn(schemas);
  ASSERT_TRUE(source);
  platform::setSchemaSource(source.get());
  env.set("XDG_CURRENT_DESKTOP", "GNOME");
  EXPECT_EQ(currentPowerSettings(), std::nullopt);
}

TEST_F(PowerSettingsTest, KdePlasmaFiveAndSix) {
  env.set("XDG_CURRENT_DESKTOP", "KDE");
  // Plasma 5: the suspend time is in milliseconds, the display-off time in seconds.
  write("powermanagementprofilesrc",
        "[AC]\nicon=battery-charging\n\n[AC][DPMSControl]\nidleTime=300\n\n"
        "[AC][SuspendSession]\nidleTime=600000\nsuspendType=1\n\n"
        "[Battery][SuspendSession]\nidleTime=60000\nsuspendType=1\n");
  EXPECT_EQ(currentPowerSettings(), expect(10, 5, 600, 300));
  write("powermanagementprofilesrc",
        "[AC]\nicon=x\n\n[AC][SuspendSession]\nidleTime=1\nsuspendType=8\n");
  // Shutdown is no sleep; no display action.
  EXPECT_EQ(currentPowerSettings(), expect(0, 0, 0, 0));
  // Plasma 6 (seconds) takes precedence when present.
  write("powerdevilrc",
        "[AC][SuspendAndShutdown]\nAutoSuspendIdleTimeoutSec=900\n\n"
        "[AC][Display]\nTurnOffDisplayIdleTimeoutSec=45\n");
  EXPECT_EQ(currentPowerSettings(), expect(15, 1, 900, 45));
}

TEST_F(PowerSettingsTest, KdeFilesCountOnlyUnderKde) {
  // PowerDevil runs only in Plasma: its files left behind mean nothing to another desktop,
  // which gets logind's timer (no system bus here, so nothing).
  write("powerdevilrc", "[AC][SuspendAndShutdown]\nAutoSuspendIdleTimeoutSec=900\n");
  for (const char* desktop : {"XFCE", "LXQt", ""}) {
    env.set("XDG_CURRENT_DESKTOP", desktop);
    EXPECT_EQ(currentPowerSettings(), std::nullopt) << desktop;
  }
  env.set("XDG_CURRENT_DESKTOP", "KDE");
  PlistDictionary system;
  system.set("System Sleep Timer", 15);
  system.set("System Sleep Seconds", int64_t{900});
  system.set("System Sleep Counts From", "idle time");
  EXPECT_EQ(currentPowerSettings(), system);
}

TEST_F(PowerSettingsTest, NoSourceGivesNothing) {
  EXPECT_EQ(currentPowerSettings(), std::nullopt);
}

TEST(MinutesFromSeconds, RoundsUpAndReadsNeverAsZero) {
  EXPECT_EQ(platform::minutesFromSeconds(0), 0);
  EXPECT_EQ(platform::minutesFromSeconds(-5), 0);
  EXPECT_EQ(platform::minutesFromSeconds(1), 1);
  EXPECT_EQ(platform::minutesFromSeconds(60), 1);
  EXPECT_EQ(platform::minutesFromSeconds(61), 2);
  EXPECT_EQ(platform::minutesFromSeconds(1LL << 50), INT32_MAX);
}

}  // namespace
