// Each poll carries the archive of its own rows, whether it makes it anew or sends again the
// one of the poll before, whose rows were the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostlink/protocol.h"
#include "module/lumox.h"

namespace {

platform::PlistData archiveAfter(Lumox& lumox, const std::string& entries) {
  lumox.beginReport();
  platform::Task::Output streams;
  streams.standardOutput = "Lumox power report\n___\n" + entries + "___\n";
  lumox.completeReport(streams);
  const platform::PlistValue* data = lumox.currentResponse()->find(hostlink::kDataKey);
  return data && data->as<platform::PlistData>() ? *data->as<platform::PlistData>()
                                                 : platform::PlistData{};
}

TEST(RowsArchive, EveryPollCarriesTheArchiveOfItsOwnRows) {
  const std::string steam = "Steam <- prevents Sleep (Downloading).\n";
  const std::string film = "Videos <- prevents Display Sleep (Playing a film).\n";
  const std::vector<std::string> polls = {
      steam,
      steam,
      steam + film,
      steam + film,
      film + steam,
      "",
      "",
      steam,
      "Steam <- prevents Sleep (Paused).\n",   // the same application, another reason
      " Steam <- prevents Sleep (Paused).\n",  // the same row once trimmed, another output
  };
  const auto polling = std::make_shared<Lumox>();
  for (const std::string& entries : polls) {
    const auto fresh = std::make_shared<Lumox>();
    const platform::PlistData expected = archiveAfter(*fresh, entries);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(archiveAfter(*polling, entries), expected) << entries;
  }
}

}  // namespace
