// The output key carries every entry of the report, rows and other entries alike, in order; it
// is cut only where rows must be left out to fit one notification.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hostlink/protocol.h"
#include "module/lumox.h"

namespace {

platform::PlistValue outputOf(Lumox& lumox, const std::string& standardOutput) {
  testing::internal::CaptureStderr();
  lumox.beginReport();
  platform::Task::Output streams;
  streams.standardOutput = standardOutput;
  lumox.completeReport(streams);
  testing::internal::GetCapturedStderr();
  const platform::PlistValue* output = lumox.currentResponse()->find(hostlink::kOutputKey);
  return output ? *output : platform::PlistValue(std::string("(none)"));
}

TEST(ReportOutput, EveryEntryIsCarriedWhateverComesAfterTheLastRow) {
  const struct {
    const char* standardOutput;
    const char* output;
  } cases[] = {
      {"___a.b.c.", "\ra\rb\rc"},                                            // no row at all
      {"___x <- prevents Sleep..", "\rx <- prevents Sleep\r"},               // an empty entry after
      {"___A <- prevents Sleep.\nM\xc3\xbcller -> prevents Display Sleep.",  // a row, then not
       "\rA <- prevents Sleep\rM\xc3\xbcller -> prevents Display Sleep"},
      {"___note.A <- prevents Sleep.", "\rnote\rA <- prevents Sleep"},  // a row last
      {"___a.b <- c.tail", "\ra\rb <- c"},  // what follows the last full stop is no entry
      {"head\n___\n\n___\nfoot.", ""},      // an empty section
  };
  const auto lumox = std::make_shared<Lumox>();
  for (const auto& c : cases) {
    EXPECT_EQ(outputOf(*lumox, c.standardOutput), platform::PlistValue(std::string(c.output)))
        << c.standardOutput;
  }
}

}  // namespace
