// Each test runs in a process of its own (CTest), so each can point GSettings, the desktop and
// the configuration directory where it likes before the first read.
#include "platform/power_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::currentPowerSettings;
using platform::PlistDictionary;
using platform::PlistValue;

class PowerSettingsTest : public ::testing::Test {
 protected:
  PowerSettingsTest() {
    std::string pattern = (fs::temp_directory_path() / "lumox-power-XXXXXX").string();
    config = mkdtemp(pattern.data());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + config + "/no-system-bus").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "", 1);
  }
  ~PowerSettingsTest() override { fs::remove_all(config); }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(config + "/" + relative).parent_path());
    std::ofstream(config + "/" + relative, std::ios::trunc) << text;
  }
  void useGnome() {
    if (!fs::exists(
            "/usr/share/glib-2.0/schemas/org.gnome.settings-daemon.plugins.power.gschema.xml")) {
      GTEST_SKIP() << "the GNOME power schema is not installed";
    }
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas", 1);
  }
  void gnomeSettings(const std::string& timeout, const std::string& type, const std::string& idle) {
    write("glib-2.0/settings/keyfile",
          "[org/gnome/settings-daemon/plugins/power]\nsleep-inactive-ac-timeout=" + timeout +
              "\nsleep-inactive-ac-type='" + type +
              "'\n\n[org/gnome/desktop/session]\nidle-delay=uint32 " + idle + "\n");
  }

  static PlistDictionary expect(int32_t system, int32_t display) {
    PlistDictionary d;
    d.set("System Sleep Timer", system);
    d.set("Display Sleep Timer", display);
    return d;
  }

  std::string config;
};

TEST_F(PowerSettingsTest, GnomeTimersInWholeMinutesRoundedUpAndReadAfresh) {
  useGnome();
  if (IsSkipped()) return;
  gnomeSettings("1800", "suspend", "90");
  EXPECT_EQ(currentPowerSettings(), expect(30, 2));
  gnomeSettings("30", "hibernate", "0");  // 30 seconds never reads as never
  EXPECT_EQ(currentPowerSettings(), expect(1, 0));
  gnomeSettings("1800", "nothing", "600");  // no sleep action: never
  EXPECT_EQ(currentPowerSettings(), expect(0, 10));
}

TEST_F(PowerSettingsTest, GnomeWithoutItsSchemasReadsNothingAndDoesNotAbort) {
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("GSETTINGS_SCHEMA_DIR", config.c_str(), 1);
  setenv("XDG_DATA_DIRS", config.c_str(), 1);
  setenv("XDG_DATA_HOME", config.c_str(), 1);
  EXPECT_EQ(currentPowerSettings(), std::nullopt);
}

TEST_F(PowerSettingsTest, KdePlasmaFiveAndSix) {
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  // Plasma 5: the suspend time is in milliseconds, the display-off time in seconds.
  write("powermanagementprofilesrc",
        "[AC]\nicon=battery-charging\n\n[AC][DPMSControl]\nidleTime=300\n\n"
        "[AC][SuspendSession]\nidleTime=600000\nsuspendType=1\n\n"
        "[Battery][SuspendSession]\nidleTime=60000\nsuspendType=1\n");
  EXPECT_EQ(currentPowerSettings(), expect(10, 5));
  write("powermanagementprofilesrc",
        "[AC]\nicon=x\n\n[AC][SuspendSession]\nidleTime=1\nsuspendType=8\n");
  EXPECT_EQ(currentPowerSettings(), expect(0, 0));  // shutdown is no sleep; no display action
  // Plasma 6 (seconds) takes precedence when present.
  write("powerdevilrc",
        "[AC][SuspendAndShutdown]\nAutoSuspendIdleTimeoutSec=900\n\n"
        "[AC][Display]\nTurnOffDisplayIdleTimeoutSec=45\n");
  EXPECT_EQ(currentPowerSettings(), expect(15, 1));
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
