// What the collector keeps of the GNOME inhibitors between runs: every text comes back as it
// went in, a file that is not whole reads as none, and the file is written whole for the user
// alone.
#include "collector/known_inhibitors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace {

using collector::decodeKnownInhibitors;
using collector::encodeKnownInhibitors;
using collector::KnownInhibitors;

KnownInhibitors sample() {
  return {"0123abcd",
          ":1.42",
          {{"/org/gnome/SessionManager/Inhibitor1", {"org.gnome.Totem", "Playing", 12}},
           // Texts a client may give: the layout's own marks, lines, and none at all.
           {"/org/gnome/SessionManager/Inhibitor7", {"3:x\n", "a\nb\r\n12:\n", 0}},
           {"/org/gnome/SessionManager/Inhibitor8", {"", "", 18446744073709551615u}}}};
}

TEST(KnownInhibitors, EveryTextComesBackAsItWentIn) {
  EXPECT_EQ(decodeKnownInhibitors(encodeKnownInhibitors(sample())), sample());
  const KnownInhibitors none{"id", ":1.1", {}};
  EXPECT_EQ(decodeKnownInhibitors(encodeKnownInhibitors(none)), none);
}

TEST(KnownInhibitors, WhatIsNotWholeReadsAsNone) {
  const std::string whole = encodeKnownInhibitors(sample());
  // Cut anywhere short of the end, it reads as none or as fewer entries, each as it was.
  for (size_t length = 0; length < whole.size(); ++length) {
    const auto cut = decodeKnownInhibitors(whole.substr(0, length));
    if (!cut) continue;
    EXPECT_LT(cut->byPath.size(), sample().byPath.size()) << length;
    for (const auto& [path, inhibitor] : cut->byPath) {
      EXPECT_EQ(inhibitor, sample().byPath.at(path)) << length;
    }
  }
  const std::string first = "lumox gnome inhibitors 1\n";
  for (const std::string& damaged : {
           std::string("lumox gnome inhibitors 2\n2:id\n4::1.1\n"),  // another layout
           first + "2:id\n",                                         // no manager
           first + "2:id\n4::1.1\n1:/\n1:a\n1:b\n",                  // no flags
           first + "2:id\n4::1.1\n1:/\n1:a\n1:b\n2:-1\n",            // flags not a number
           first + "2:id\n4::1.1\n1:/\n1:a\n1:b\n3:1 2\n",           // nor these
           first + "3:id\n4::1.1\n",                                 // a length that lies
           first + "2:id\n4::1.1\n99999999999999999999:x\n",         // past any length
           first + "2:id4::1.1\n",                                   // no line's end
           first + ":id\n4::1.1\n",                                  // no length
       }) {
    EXPECT_EQ(decodeKnownInhibitors(damaged), std::nullopt) << damaged;
  }
}

class KnownInhibitorsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("lumox-known-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(KnownInhibitorsFile, WrittenWholeInAFolderOfTheUsersOwn) {
  const std::string file = folder_ / "lumox" / "gnome-inhibitors";
  EXPECT_EQ(collector::readKnownInhibitors(file), std::nullopt);
  ASSERT_TRUE(collector::writeKnownInhibitors(file, sample()));
  EXPECT_EQ(collector::readKnownInhibitors(file), sample());
  struct stat info = {};
  ASSERT_EQ(::stat((folder_ / "lumox").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Written again over it, with nothing left beside it.
  const KnownInhibitors fewer{"0123abcd", ":1.42", {}};
  ASSERT_TRUE(collector::writeKnownInhibitors(file, fewer));
  EXPECT_EQ(collector::readKnownInhibitors(file), fewer);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "lumox"), {}), 1);
}

TEST_F(KnownInhibitorsFile, OnlyARegularFileIsRead) {
  const std::string real = folder_ / "real";
  ASSERT_TRUE(collector::writeKnownInhibitors(real, sample()));
  const std::string link = folder_ / "link";
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(collector::readKnownInhibitors(link), std::nullopt);
  // A pipe with no writer would hold a reader that waits for one.
  const std::string pipe = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(collector::readKnownInhibitors(pipe), std::nullopt);
  // A folder in the way of the file's own is not written through.
  const std::string other = folder_ / "theirs";
  std::filesystem::create_directories(other);
  std::filesystem::create_symlink(other, folder_ / "lumox");
  EXPECT_FALSE(collector::writeKnownInhibitors(folder_ / "lumox" / "gnome-inhibitors", sample()));
  EXPECT_TRUE(std::filesystem::is_empty(other));
}

TEST(KnownInhibitors, KeptInTheRuntimeFolderOnly) {
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before ? before : "";
  for (const auto& [value, expected] :
       std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
           {"/run/user/1000", "/run/user/1000/lumox/gnome-inhibitors"},
           {"relative", std::nullopt},
           {"", std::nullopt},
           {nullptr, std::nullopt}}) {
    if (value) {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(collector::knownInhibitorsFile(), expected) << (value ? value : "unset");
  }
  if (before) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
