#include "children/rows_in_terminal.h"

#include <glib.h>

#include <cstdio>
#include <vector>

namespace host {

// lumox-host's path goes to sh as an argument of its own, so no path and no text of the report
// is ever read as shell.
void showRowsInTerminal(const std::string& hostProgram, const char* who) {
  std::vector<std::string> terminal;
  if (gchar* found = g_find_program_in_path("x-terminal-emulator")) {
    terminal = {found};
    g_free(found);
  } else if (const char* named = g_getenv("TERMINAL"); named && *named) {
    gchar** words = nullptr;
    if (g_shell_parse_argv(named, nullptr, &words, nullptr)) {
      for (gchar** word = words; *word; ++word) terminal.emplace_back(*word);
      g_strfreev(words);
    }
  }
  if (terminal.empty()) {
    std::fprintf(stderr,
                 "%s: no terminal to show every row in (neither x-terminal-emulator nor "
                 "$TERMINAL); lumox-host --rows prints them\n",
                 who);
    return;
  }
  std::vector<std::string> command = std::move(terminal);
  for (const char* word : {"-e", "sh", "-c", "\"$0\" --rows | ${PAGER:-less}"}) {
    command.emplace_back(word);
  }
  command.push_back(hostProgram);
  std::vector<gchar*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // GLib reaps it.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", who, command.front().c_str(), error->message);
    g_error_free(error);
  }
}

}  // namespace host
