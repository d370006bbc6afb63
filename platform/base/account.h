// The process's own user, as the password database (NSS) has it.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct Account {
  std::string name;  // the login name
  std::string home;  // the home folder, as the database gives it
};

// The account of the process's real user; nothing when the database has none.
std::optional<Account> currentAccount();

// The user's login name, else (no account) the user's number: never empty.
std::string userName();

}  // namespace platform
