#include "platform/base/account.h"

#include <pwd.h>
#include <unistd.h>

namespace platform {

std::optional<Account> currentAccount() {
  // As the C library answers it, without a buffer size to guess.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd entry = {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return Account{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

std::string userName() {
  const auto account = currentAccount();
  return account && !account->name.empty() ? account->name : std::to_string(::getuid());
}

}  // namespace platform
