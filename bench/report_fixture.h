// The report the module's benchmarks feed it: `entries` rows, system and display rows in turn.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/task.h"

// `reason` tells each row why; another reason makes other rows of the same applications.
inline platform::Task::Output reportOf(int64_t entries,
                                       const std::string& reason = "Playing video") {
  platform::Task::Output streams;
  streams.standardOutput = "Lumox power report from logind\n___\n";
  for (int64_t i = 0; i < entries; ++i) {
    streams.standardOutput += "Application" + std::to_string(i) + " <- prevents " +
                              (i % 2 ? "Display Sleep" : "Sleep") + " (" + reason + ").\n";
  }
  streams.standardOutput += "___\n";
  return streams;
}
