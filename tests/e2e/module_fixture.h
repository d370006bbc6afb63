// A private bus, a bundle copy and an observer, for tests that run the module.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/harness.h"

namespace e2e {

// Everything one run of the module needs; a test may make several, one after another.
struct ModuleRig {
  explicit ModuleRig(std::optional<size_t> maxMessageSize = std::nullopt)
      : bus(maxMessageSize), observer(bus.address()) {}

  // Starts the executable of `copy`, its log in a file of its own.
  std::unique_ptr<Process> start(const BundleCopy& copy, const std::string& logName = "module") {
    return start({copy.executable()}, logName);
  }
  // Starts `argv`, which runs the module in some way of its own.
  std::unique_ptr<Process> start(const std::vector<std::string>& argv,
                                 const std::string& logName = "module") {
    return std::make_unique<Process>(argv, bus.address(), logPath(logName));
  }
  std::string logPath(const std::string& logName = "module") const {
    return logs.path() + "/" + logName + ".log";
  }
  size_t count(const std::string& name) const { return observer.named(name).size(); }
  bool waitForCount(const std::string& name, size_t n, std::chrono::milliseconds timeout) {
    return observer.waitUntil([&] { return count(name) >= n; }, timeout);
  }

  PrivateBus bus;
  TempDir logs;
  BundleCopy bundle;
  Observer observer;
};

class ModuleTest : public ::testing::Test, public ModuleRig {};

}  // namespace e2e
