// A poll whose script wrote what it wrote the poll before reuses what that poll made of it (its
// rows and their archive); every poll must still give what a fresh module gives for the same
// output: the same keys, the same archive bytes, the same lines logged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostlink/protocol.h"
#include "module/lumox.h"

namespace {

struct Poll {
  platform::PlistValue output, height, systemFlag, displayFlag;
  platform::PlistData archive;
  std::vector<std::string> log;  // without the time and the process

  bool operator==(const Poll&) const = default;
};

platform::PlistValue valueOf(const Lumox& lumox, const char* key) {
  const platform::PlistValue* value = lumox.currentResponse()->find(key);
  return value ? *value : platform::PlistValue(std::string("(none)"));
}

Poll pollOf(Lumox& lumox, const std::string& standardOutput) {
  testing::internal::CaptureStderr();
  lumox.beginReport();
  platform::Task::Output streams;
  streams.standardOutput = standardOutput;
  lumox.completeReport(streams);
  const std::string logged = testing::internal::GetCapturedStderr();
  Poll poll{valueOf(lumox, hostlink::kOutputKey),
            valueOf(lumox, hostlink::kHeightKey),
            valueOf(lumox, hostlink::kSystemSleepFlagKey),
            valueOf(lumox, hostlink::kDisplaySleepFlagKey),
            {},
            {}};
  const platform::PlistValue* data = lumox.currentResponse()->find(hostlink::kDataKey);
  if (data && data->as<platform::PlistData>()) poll.archive = *data->as<platform::PlistData>();
  size_t at = 0;
  while (at < logged.size()) {
    const size_t end = logged.find('\n', at);
    const std::string line = logged.substr(at, end - at);
    poll.log.push_back(line.substr(line.find("] ") + 2));
    at = end == std::string::npos ? logged.size() : end + 1;
  }
  return poll;
}

TEST(RepeatedPolls, EveryPollGivesWhatAFreshModuleGivesForItsOutput) {
  const std::string steam = "Steam <- prevents Sleep (Downloading).\n";
  const std::string film = "Videos <- prevents Display Sleep (Playing a film).\n";
  const std::string spaced = "  Music  Player  <- prevents Sleep (Playing).\n";
  const auto report = [](const std::string& entries) {
    return "Lumox power report\n___\n" + entries + "___\n";
  };
  const std::vector<std::string> outputs = {
      report(steam),
      report(steam),
      report(steam + film),
      report(steam + film),
      report(film + steam),
      report(""),
      report(""),
      report(spaced + steam),  // a name the trimming works on: its lines come again
      report(spaced + steam),
      report(steam),
      "Another heading\n___\n" + steam + "___\n",      // other output, the same rows
      report("Steam <- prevents Sleep (Paused).\n"),   // the same application, another reason
      report(" Steam <- prevents Sleep (Paused).\n"),  // the same row once trimmed
      report(" Steam <- prevents Sleep (Paused).\n"),
      "",  // no report at all
      "",
      report(steam),
  };
  const auto polling = std::make_shared<Lumox>();
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const Poll expected = pollOf(*std::make_shared<Lumox>(), output);
    ASSERT_FALSE(expected.archive.empty());
    EXPECT_EQ(pollOf(*polling, output), expected);
  }
}

}  // namespace
