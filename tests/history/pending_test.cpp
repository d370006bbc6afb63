// What the recorder keeps in memory while the store cannot take it: coalesced so that the
// store reads it back the same, and bounded.
#include "history/pending.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "history/store.h"
#include "holders_fixture.h"

namespace {

using history::Change;
using history::Holder;
using history::Kind;
using history::Period;
using Type = Change::Type;

using history_test::kSteam;
using history_test::kVideos;

// Period and timer carry nothing for a Holders change; fixed values let whole changes be compared
// with ==.
Change holders(std::int64_t at, std::vector<Holder> list) {
  return {Type::Holders, at, std::move(list), Period::Unknown, 0};
}

// Differs from kSteam in the reason alone, so a step between the two can be folded.
Holder steamAt(int percent) {
  return {"Steam", Kind::Sleep, "Downloading " + std::to_string(percent) + "%"};
}

TEST(HistoryPending, AReasonThatChangesEveryPollIsKeptOnce) {
  history::PendingChanges pending;
  for (int i = 0; i < 1000; ++i) pending.add(holders(1000 + 5 * i, {kVideos, steamAt(i)}));
  ASSERT_EQ(pending.size(), 1u);
  // The first poll's time is kept with the last poll's reason: held since 1000, now at 999%.
  EXPECT_EQ(pending.changes()[0], holders(1000, {kVideos, steamAt(999)}));
  // Another application, or one gone, is a change of its own.
  pending.add(holders(6000, {steamAt(1000)}));
  // Only the reason differs from the change at 6000, so this folds into it: one entry before, one
  // added at 6000, two in all.
  pending.add(holders(6005, {kSteam}));
  EXPECT_EQ(pending.size(), 2u);
}

TEST(HistoryPending, BoundedByWhatTheyCost) {
  history::PendingChanges pending(64 * 1024);
  int added = 0;
  // Every application is new, so nothing folds and each round adds to the cost until the bound
  // ends the loop.
  while (!pending.full()) {
    pending.add(holders(1000 + added, {{"App" + std::to_string(added), Kind::Sleep, "why"}}));
    ++added;
  }
  // Loose limits on what a change counts for: 65536 bytes over 100 to 2000 changes is about 655
  // down to 33 bytes each.
  EXPECT_GT(added, 100);
  EXPECT_LT(added, 2000);
  pending.clear();
  EXPECT_FALSE(pending.full());
  EXPECT_EQ(pending.bytes(), 0u);
}

// The store reads back the same record, whether it took every change or those kept in memory.
TEST(HistoryPending, TheStoreReadsBackTheSameRecord) {
  const history_test::TempFolder folder("lumox-pending");
  const std::string& dir = folder.path();
  const Holder updating{"Steam", Kind::Sleep, "Updating"};
  // In turn: a reason that changes and comes back; periods opening and closing between changes of
  // holders; two changes at the same moment, 1000, the only pair of that case that can fold.
  const std::vector<std::vector<Change>> cases = {
      {holders(1000, {kSteam}), holders(1100, {updating}), holders(1200, {kSteam})},
      {holders(1000, {kSteam, kVideos}),
       {Type::Open, 1050, {}, Period::Away, 1200},
       holders(1100, {updating, kVideos}),
       {Type::Close, 1150, {}, Period::Away, 0},
       holders(1200, {updating}),
       holders(1300, {kSteam})},
      {holders(1000, {kSteam}), holders(1000, {kVideos}), holders(1100, {}),
       holders(1200, {updating})},
  };
  int n = 0;
  for (const auto& changes : cases) {
    SCOPED_TRACE(n);
    history::PendingChanges pending;
    for (const Change& change : changes) pending.add(change);
    // Something must have been folded, or the two stores would be given the same changes and agree
    // trivially.
    EXPECT_LT(pending.size(), changes.size());
    history::Store all(dir + "/all" + std::to_string(n) + ".sqlite3");
    // The number goes up only here, after both names have used it, so each case gets a fresh pair
    // of stores.
    history::Store kept(dir + "/kept" + std::to_string(n++) + ".sqlite3");
    std::string whyNot;
    ASSERT_TRUE(all.write(changes, whyNot)) << whyNot;
    ASSERT_TRUE(kept.write(pending.changes(), whyNot)) << whyNot;
    // The window reaches past both ends of the record: a span still open ends at the last poll,
    // 1400.
    const auto a = all.read(900, 1500, 1400, whyNot), k = kept.read(900, 1500, 1400, whyNot);
    ASSERT_TRUE(a && k) << whyNot;
    ASSERT_EQ(a->spans.size(), k->spans.size());
    for (size_t i = 0; i < a->spans.size(); ++i) {
      // Compared by value: each store numbers its own holders, and one may never have been given a
      // reason that was folded away.
      EXPECT_EQ(a->span(i).holder, k->span(i).holder);
      EXPECT_EQ(std::pair(a->spans[i].from, a->spans[i].to),
                std::pair(k->spans[i].from, k->spans[i].to));
    }
    ASSERT_EQ(a->periods.size(), k->periods.size());
  }
}

}  // namespace
