// The recorder's filter of the holders a store has: never a "no" for one it was given, seldom a
// "may" for one it was not, texts told apart where they meet.
#include "history/holder_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using history::Holder;
using history::Kind;

TEST(HolderFilter, HoldsWhatItWasGivenAndSeldomAnythingElse) {
  history::HolderFilter filter(10'000);
  for (int i = 0; i < 10'000; ++i) filter.add({"App", Kind::Sleep, "task " + std::to_string(i)});
  EXPECT_FALSE(filter.full());
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(filter.mayHold({"App", Kind::Sleep, "task " + std::to_string(i)})) << i;
  }
  int wrong = 0;
  for (int i = 10'000; i < 20'000; ++i) {
    wrong += filter.mayHold({"App", Kind::Sleep, "task " + std::to_string(i)});
  }
  EXPECT_LT(wrong, 50);  // about 10 expected
  filter.add({"One more", Kind::Sleep, ""});
  EXPECT_TRUE(filter.full());
}

TEST(HolderFilter, TellsTheTextsAndTheKindApart) {
  history::HolderFilter filter(16);
  filter.add({"ab", Kind::Sleep, "c"});
  for (const Holder& other : {Holder{"a", Kind::Sleep, "bc"}, Holder{"ab", Kind::Display, "c"},
                              Holder{"abc", Kind::Sleep, ""}, Holder{"", Kind::Sleep, "abc"}}) {
    EXPECT_FALSE(filter.mayHold(other)) << other.app << "|" << other.reason;
  }
}

}  // namespace
