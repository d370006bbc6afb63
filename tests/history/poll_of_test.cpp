// What the recorder takes of the module's own data notifications: the same holders whether it
// reads them from `output` or, where that cannot tell them for certain, from the archive.
#include <gtest/gtest.h>

#include "history/commands/commands.h"
#include "module/lumox.h"

namespace {

platform::PlistDictionary payloadOf(const std::string& entries) {
  const auto lumox = std::make_shared<Lumox>();
  lumox->beginReport();
  platform::Task::Output streams;
  streams.standardOutput = "Lumox power report\n___\n" + entries + "___\n";
  lumox->completeReport(streams);
  return *lumox->currentResponse();
}

std::vector<history::Holder> holdersOf(const platform::PlistDictionary& payload) {
  host::RowsReader reader;
  return host::historyPollOf(payload, reader, {1000, 10}).holders;
}

TEST(HistoryPoll, TheRowsAsTheViewsReadThem) {
  const auto payload = payloadOf(
      "Steam <- prevents Sleep (Downloading).\n"
      "Videos <- prevents Display Sleep (Playing a film).\n"
      "no row here.\n"
      "odd < entry.\n"
      "Tool <- prevents Sleep.\n");
  EXPECT_EQ(holdersOf(payload),
            (std::vector<history::Holder>{{"Steam", history::Kind::Sleep, "Downloading"},
                                          {"Videos", history::Kind::Display, "Playing a film"},
                                          {"Tool", history::Kind::Sleep, ""}}));
}

TEST(HistoryPoll, AnEntryThatOutputCannotTellIsReadFromTheArchive) {
  // A carriage return of the report's own inside an entry: `output` would cut the row there.
  auto payload = payloadOf("Steam <- prevents Sleep (Down\rloading now).\n");
  const auto holders = holdersOf(payload);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].app, "Steam");
  EXPECT_EQ(holders[0].reason, "Down\uFFFDloading now");  // as the views show it
  // Without an archive to read, nothing is made up.
  payload.remove("data");
  EXPECT_TRUE(holdersOf(payload).empty());
}

TEST(HistoryPoll, TheIdleTimeAndTheSystemTimer) {
  auto payload = payloadOf("");
  payload.set("idleSeconds", int32_t{1300});
  payload.set("systemSleep", std::string("20 Min."));
  host::RowsReader reader;
  const history::Poll poll = host::historyPollOf(payload, reader, {1000, 10});
  EXPECT_EQ(poll.idleSeconds, 1300);
  EXPECT_EQ(poll.systemTimerSeconds, 1200);
  payload.set("idleSeconds", int32_t{-1});
  payload.set("systemSleep", std::string("never"));
  const history::Poll unknown = host::historyPollOf(payload, reader, {1000, 10});
  EXPECT_FALSE(unknown.idleSeconds);
  EXPECT_FALSE(unknown.systemTimerSeconds);
}

}  // namespace
