#include "status/app_icons.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Two applications folders of the test's own, the user's first.
class AppIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumox-icons-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "user");
    fs::create_directories(root / "system");
  }
  void TearDown() override { fs::remove_all(root); }

  void entry(const std::string& folder, const std::string& file, const std::string& text) {
    std::ofstream(root / folder / file) << text;
  }
  std::string iconOf(const std::string& name) const {
    return host::iconOfApplication(name, {(root / "user").string(), (root / "system").string()});
  }

  fs::path root;
};

TEST_F(AppIconsTest, FindsTheIconByNameThenByFileName) {
  entry("system", "org.gnome.Totem.desktop", "[Desktop Entry]\nName=Videos\nIcon=totem\n");
  entry("system", "steam.desktop", "[Desktop Entry]\r\nName=Steam\r\nIcon=steam\r\n");
  entry("system", "org.mozilla.firefox.desktop",
        "[Desktop Entry]\nName=Firefox Web Browser\nIcon=firefox\n"
        "[Desktop Action new-window]\nName=firefox\nIcon=wrong\n");
  entry("system", "noicon.desktop", "[Desktop Entry]\nName=Quiet\n");
  entry("system", "readme.txt", "[Desktop Entry]\nName=Notes\nIcon=notes\n");
  // The user's own entry comes first.
  entry("user", "my-videos.desktop", "[Desktop Entry]\nName=Steam\nIcon=my-steam\n");

  const struct {
    const char* name;
    const char* icon;
  } cases[] = {
      {"Videos", "totem"},     // by Name=
      {"videos", "totem"},     // letter case aside
      {"Steam", "my-steam"},   // the user's folder first
      {"firefox", "firefox"},  // the file name's last part; an action's Name= is not the entry's
      {"org.mozilla.firefox", "firefox"},  // the whole file name
      {"Quiet", ""},                       // no icon
      {"Notes", ""},                       // not a desktop entry
      {"Nobody", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(iconOf(c.name), c.icon) << c.name;
}

}  // namespace
