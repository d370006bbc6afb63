// What the XDG rules say about this session: which desktop runs, where its base folders are,
// and the desktop entries in them. The C library alone: the collector, which links nothing
// else, names applications by their entries, and the hosts find their icons by the same ones.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"

namespace platform {

// The desktops of XDG_CURRENT_DESKTOP ("ubuntu:GNOME" gives "ubuntu" and "gnome"), in lower
// case; none when it is unset.
std::set<std::string> currentDesktops();

// The parts of a colon-separated list, in order, without the empty ones ("a::b:" gives "a"
// and "b").
std::vector<std::string_view> colonSeparated(std::string_view list);

// The base folders. A variable that is unset, empty or not an absolute path stands for its
// default, and a list keeps only its absolute paths (its default when none is left). The
// defaults under the home folder need one: $HOME when it is an absolute path, else the user's
// home in the password database; without either they are nothing.
std::optional<std::string> dataHome();    // $XDG_DATA_HOME, else ~/.local/share
std::vector<std::string> dataDirs();      // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
std::optional<std::string> configHome();  // $XDG_CONFIG_HOME, else ~/.config
std::vector<std::string> configDirs();    // $XDG_CONFIG_DIRS, else /etc/xdg
std::optional<std::string> stateHome();   // $XDG_STATE_HOME, else ~/.local/state

// Where desktop entries lie, in the order they are looked up: "applications" in the data home,
// then in each of the data dirs.
std::vector<std::string> applicationFolders();

// What an application's desktop entry says of it: the Name= and Icon= of its [Desktop Entry]
// group, each the first that is not empty, with the white space around keys and values left
// out and every ill-formed UTF-8 sequence as U+FFFD.
struct DesktopEntry {
  std::string id;    // the file name less ".desktop"
  std::string name;  // "" when it has none
  std::string icon;  // "" when it has none
};

// The desktop entries ("<id>.desktop") of some folders. An id belongs to the first folder that
// holds a regular file of that name, so a user's copy of an entry hides the system's. Only
// regular files are read, and nothing else under such a name is waited on (a pipe, say).
class DesktopEntries {
 public:
  explicit DesktopEntries(std::vector<std::string> folders) : folders_(std::move(folders)) {}
  // Those of this session: in applicationFolders().
  static DesktopEntries ofThisSession();

  // The entry `id` (without ".desktop"); nothing when no folder holds one, when the id cannot
  // be a file's name (empty, with a "/", or hidden: a leading "."), or when the first one found
  // cannot be read. Each folder is opened once, on the first call.
  std::optional<DesktopEntry> find(std::string_view id);

  // Every entry, each id once: folder by folder, and by id within a folder.
  std::vector<DesktopEntry> all() const;

 private:
  std::vector<std::string> folders_;
  std::vector<UniqueFd> opened_;  // the folders, once an entry is looked up
};

}  // namespace platform
