// A private bus, a bundle copy and an observer, for tests that run the module.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/harness.h"

namespace e2e {

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : observer(bus.address()) {}

  // Starts the executable of `copy`, its log in a file of its own.
  std::unique_ptr<Process> start(const BundleCopy& copy, const std::string& logName = "module") {
    const std::string log = logs.path() + "/" + logName + ".log";
    return std::make_unique<Process>(std::vector<std::string>{copy.executable()}, bus.address(),
                                     log);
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

}  // namespace e2e
