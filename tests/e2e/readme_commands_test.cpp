// The commands that docs/protocol.md gives a host, run as they stand against the real module.
#include <sstream>

#include "tests/e2e/module_fixture.h"

namespace e2e {
namespace {

constexpr const char* kData = "qelo.LumoxGotdata";

// The commands of the page's sh block that follows `heading`, continuation lines joined.
std::vector<std::string> pageCommands(const std::string& heading) {
  const std::string page = readText(LUMOX_SOURCE_DIR "/docs/protocol.md");
  const size_t at = page.find(heading);
  if (at == std::string::npos) return {};
  const size_t open = page.find("```sh\n", at);
  const size_t close = page.find("```", open + 6);
  std::istringstream block(page.substr(open + 6, close - open - 6));
  std::vector<std::string> commands;
  std::string line, command;
  while (std::getline(block, line)) {
    const bool continued = !line.empty() && line.back() == '\\';
    command += continued ? line.substr(0, line.size() - 1) : line;
    if (!continued) {
      if (!command.empty()) commands.push_back(command);
      command.clear();
    }
  }
  return commands;
}

using ReadmeCommandsTest = ModuleTest;

TEST_F(ReadmeCommandsTest, EveryHostCommandWorksOnTheRealModule) {
  const auto commands = pageCommands("Watch the module and stop it by hand");
  ASSERT_EQ(commands.size(), 3u);
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const std::string tool = command.substr(0, command.find(' '));
    observer.pump(300ms);  // what the last copy posted, so the count below is this copy's
    const size_t before = count(kData);
    auto module = start(bundle, tool + "-module");
    ASSERT_TRUE(waitForCount(kData, before + 1, 8s));
    if (tool == "dbus-monitor") {
      // It shows the module's notifications as they come.
      auto watcher = start({"/bin/sh", "-c", "exec 1>&2; exec timeout 7 " + command}, tool);
      EXPECT_TRUE(watcher->waitExit(10s));
      EXPECT_NE(readText(logPath(tool)).find("string \"qelo.LumoxGotdata\""), std::string::npos);
      observer.post("qelo.LumoxKill");
    } else {
      // It ends the module.
      auto poster = start({"/bin/sh", "-c", command}, tool);
      EXPECT_EQ(poster->waitExit(5s), 0) << readText(logPath(tool));
    }
    EXPECT_EQ(module->waitExit(3s), 0);
  }
}

}  // namespace
}  // namespace e2e
