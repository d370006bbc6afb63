/*
 * Runs the tray's argument parser over lists of words and compares whole results, so one table
 * covers both the options and the error messages.
 */
#include "tray/command_line.h"

#include <gtest/gtest.h>

namespace tray {
namespace {

TEST(TrayCommandLine, ReadsItsOptionsInEitherForm) {
  TrayOptions bundled;
  bundled.bundle = "/opt/Lumox.app";
  bundled.start = false;
  TrayOptions quiet;
  quiet.hideWhenIdle = quiet.everyLogLine = quiet.help = true;
  const std::pair<std::vector<std::string>, std::variant<TrayOptions, std::string>> cases[] = {
      {{}, TrayOptions{}},
      {{"--bundle", "/opt/Lumox.app", "--no-start"}, bundled},
      {{"--no-start", "--bundle=/opt/Lumox.app"}, bundled},
      {{"--hide-when-idle", "--full-log", "-h"}, quiet},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--bundle"}, "--bundle needs a Lumox.app"},
      {{"/opt/Lumox.app"}, "unexpected argument /opt/Lumox.app"},
  };
  for (const auto& [words, want] : cases) {
    // Variants are equal only if they hold the same alternative, and TrayOptions compares every
    // field, so an option set by mistake fails too.
    EXPECT_EQ(parseCommandLine(words), want) << testing::PrintToString(words);
  }
}

}  // namespace
}  // namespace tray
