// The XDG base folders from the environment, and the desktop entries in real folders of the
// test's own. Every case sets the variables it reads and puts them back afterwards.
#include "platform/base/xdg.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using platform::DesktopEntries;
using platform::DesktopEntry;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumox-xdg-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  void write(const fs::path& relative, const std::string& text) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

std::string passwordHome() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

constexpr const char* kBaseVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                                          "XDG_CONFIG_DIRS", "XDG_STATE_HOME"};

TEST(Xdg, BaseFoldersFollowTheBaseDirectoryRules) {
  const TempFolder home;
  using Vars = std::map<std::string, std::optional<std::string>>;  // nullopt: unset
  const struct {
    const char* what;
    Vars vars;  // the others of kBaseVariables unset, HOME the test's folder unless given
    // "~" stands for the home folder that the case should end up with.
    std::string dataHome, configHome, stateHome;
    std::vector<std::string> dataDirs, configDirs;
  } cases[] = {
      {"all unset: the defaults",
       {},
       "~/.local/share",
       "~/.config",
       "~/.local/state",
       {"/usr/local/share", "/usr/share"},
       {"/etc/xdg"}},
      {"all set",
       {{"XDG_DATA_HOME", "/d"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_STATE_HOME", "/s"},
        {"XDG_DATA_DIRS", "/a::/b:"},
        {"XDG_CONFIG_DIRS", "/x"}},
       "/d",
       "/c",
       "/s",
       {"/a", "/b"},
       {"/x"}},
      {"empty: the defaults",
       {{"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_DATA_DIRS", ""}},
       "~/.local/share",
       "~/.config",
       "~/.local/state",
       {"/usr/local/share", "/usr/share"},
       {"/etc/xdg"}},
      {"relative paths are ignored",
       {{"XDG_DATA_HOME", "data"},
        {"XDG_CONFIG_HOME", "./c"},
        {"XDG_DATA_DIRS", "rel:/b:~/x"},
        {"XDG_CONFIG_DIRS", "etc/xdg"}},
       "~/.local/share",
       "~/.config",
       "~/.local/state",
       {"/b"},
       {"/etc/xdg"}},
      {"HOME unset: the password database's home",
       {{"HOME", std::nullopt}},
       "=/.local/share",
       "=/.config",
       "=/.local/state",
       {"/usr/local/share", "/usr/share"},
       {"/etc/xdg"}},
      {"HOME relative: as unset",
       {{"HOME", "home"}, {"XDG_CONFIG_HOME", "/c"}},
       "=/.local/share",
       "/c",
       "=/.local/state",
       {"/usr/local/share", "/usr/share"},
       {"/etc/xdg"}},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    env.set("HOME", home.path().string());
    for (const char* name : kBaseVariables) env.unset(name);
    for (const auto& [name, value] : c.vars) value ? env.set(name, *value) : env.unset(name);
    // "~" is the test's home, "=" the password database's.
    const auto expand = [&](std::string path) {
      if (path[0] == '~') return home.path().string() + path.substr(1);
      if (path[0] == '=') return passwordHome() + path.substr(1);
      return path;
    };
    EXPECT_EQ(platform::dataHome(), expand(c.dataHome)) << c.what;
    EXPECT_EQ(platform::configHome(), expand(c.configHome)) << c.what;
    EXPECT_EQ(platform::stateHome(), expand(c.stateHome)) << c.what;
    EXPECT_EQ(platform::dataDirs(), c.dataDirs) << c.what;
    EXPECT_EQ(platform::configDirs(), c.configDirs) << c.what;
    std::vector<std::string> applications = {expand(c.dataHome) + "/applications"};
    for (const auto& dir : c.dataDirs) applications.push_back(dir + "/applications");
    EXPECT_EQ(platform::applicationFolders(), applications) << c.what;
  }
}

TEST(Xdg, ColonListsAndDesktops) {
  const struct {
    const char* list;
    std::vector<std::string_view> parts;
  } cases[] = {
      {"", {}},
      {":", {}},
      {"a", {"a"}},
      {"a:b", {"a", "b"}},
      {"::a:::b::", {"a", "b"}},
      {" a : b", {" a ", " b"}},  // a path may hold spaces
  };
  for (const auto& c : cases) EXPECT_EQ(platform::colonSeparated(c.list), c.parts) << c.list;

  testsupport::ScopedEnv env;
  env.set("XDG_CURRENT_DESKTOP", "ubuntu::GNOME:");
  EXPECT_EQ(platform::currentDesktops(), (std::set<std::string>{"gnome", "ubuntu"}));
  env.unset("XDG_CURRENT_DESKTOP");
  EXPECT_TRUE(platform::currentDesktops().empty());
}

TEST(Xdg, DesktopEntryNameAndIcon) {
  const struct {
    const char* what;
    std::string text, name, icon;
  } cases[] = {
      {"plain", "[Desktop Entry]\nName=Videos\nIcon=totem\n", "Videos", "totem"},
      {"CRLF", "[Desktop Entry]\r\nName=Steam\r\nIcon=steam\r\n", "Steam", "steam"},
      {"white space around keys and values",
       "  [Desktop Entry]  \nName = Firefox ESR \n\tIcon= ff\t", "Firefox ESR", "ff"},
      {"other groups, localized names and comments",
       "[Desktop Action new]\nName=New Window\nIcon=wrong\n[Desktop Entry]\n#Name=Comment\n"
       "Name[de]=Filme\nName=Videos\n[Desktop Action x]\nName=No\nIcon=no\n",
       "Videos", ""},
      {"the first name that is not empty", "[Desktop Entry]\nName=\nName=Later\nName=Last\n",
       "Later", ""},
      {"no group", "Name=Loose\nIcon=loose\n", "", ""},
      {"ill-formed UTF-8 as U+FFFD, one for each maximal subpart",
       "[Desktop Entry]\nName=Caf\xE9 \xE2\x82!\nIcon=\xFF\n", "Caf\uFFFD \uFFFD!", "\uFFFD"},
      {"a NUL is a character", std::string("[Desktop Entry]\nName=a\0b\n", 25),
       std::string("a\0b", 3), ""},
  };
  const TempFolder folder;
  DesktopEntries entries({folder.path().string()});
  int i = 0;
  for (const auto& c : cases) {
    const std::string id = "app" + std::to_string(i++);
    folder.write(id + ".desktop", c.text);
    const auto entry = entries.find(id);
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(entry->id, id) << c.what;
    EXPECT_EQ(entry->name, c.name) << c.what;
    EXPECT_EQ(entry->icon, c.icon) << c.what;
  }
}

// Two folders, the user's first: an id belongs to the first folder with a regular file of that
// name, both when it is looked up and when all are listed.
TEST(Xdg, TheFirstFolderWithAnEntryOwnsItsId) {
  const TempFolder root;
  const auto entry = [](const std::string& name) {
    return "[Desktop Entry]\nName=" + name + "\nIcon=" + name + "-icon\n";
  };
  root.write("user/steam.desktop", entry("My Steam"));
  root.write("user/nameless.desktop", "[Desktop Entry]\nType=Application\n");
  root.write("system/steam.desktop", entry("Steam"));
  root.write("system/nameless.desktop", entry("Hidden By The User's"));
  root.write("system/org.gnome.Totem.desktop", entry("Videos"));
  root.write("system/readme.txt", entry("Notes"));
  root.write("system/.desktop", entry("No Id"));
  root.write("system/.hidden.desktop", entry("Hidden"));
  root.write("system/folder.desktop", entry("Folder"));
  root.write("system/pipe.desktop", entry("Pipe"));
  // In the user's folder, what is no regular file is passed over, and a pipe never waited on.
  fs::create_directories(root.path() / "user/folder.desktop");
  ASSERT_EQ(::mkfifo((root.path() / "user/pipe.desktop").c_str(), 0600), 0);
  DesktopEntries entries({(root.path() / "missing").string(), (root.path() / "user").string(),
                          (root.path() / "system").string()});

  const struct {
    const char* id;
    std::optional<std::string> name;
  } cases[] = {
      {"steam", "My Steam"},
      {"nameless", ""},  // the user's, though it has no name
      {"org.gnome.Totem", "Videos"},
      {"folder", "Folder"},
      {"pipe", "Pipe"},
      {"readme", std::nullopt},
      {"", std::nullopt},
      {".hidden", std::nullopt},
      {"../system/steam", std::nullopt},  // no path: an id is a file name
      {"nobody", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = entries.find(c.id);
    EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.name) << c.id;
  }

  std::vector<std::string> listed;
  for (const DesktopEntry& e : entries.all()) listed.push_back(e.id + "=" + e.name);
  EXPECT_EQ(listed, (std::vector<std::string>{"nameless=", "steam=My Steam", "folder=Folder",
                                              "org.gnome.Totem=Videos", "pipe=Pipe"}));
}

}  // namespace
