// The whole list of rows, `lumox-host --rows`, in the user's terminal through a pager: for the
// menus' "and 1,980 more".
#pragma once

#include <string>

namespace host {

// Opens Debian's x-terminal-emulator, else $TERMINAL, on `hostProgram --rows | ${PAGER:-less}`;
// says why not on standard error, after `who`, when there is no terminal or it cannot start.
// Not waited for.
void showRowsInTerminal(const std::string& hostProgram, const char* who);

}  // namespace host
