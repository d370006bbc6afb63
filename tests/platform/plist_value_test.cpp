/*
 * Checks how plist dictionaries replace, remove and compare their entries, and how values print in
 * test failures.
 */
#include "platform/values/plist_value.h"

#include <gtest/gtest.h>

using platform::PlistDictionary;
using platform::PlistValue;

TEST(PlistDictionary, ReplacesInPlaceAndKeepsFirstOrder) {
  PlistDictionary d;
  d.set("a", 1);
  d.set("b", "two");
  // The new value is of another kind, yet "a" keeps its place ahead of "b".
  d.set("a", true);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.begin()->first, "a");
  EXPECT_EQ(*d.find("a"), PlistValue(true));
  EXPECT_EQ(d.find("c"), nullptr);
  EXPECT_TRUE(d.remove("a"));
  EXPECT_FALSE(d.remove("a"));
  EXPECT_EQ(d.size(), 1u);
}

TEST(PlistDictionary, EqualityIgnoresOrderButNotKinds) {
  PlistDictionary x, y;
  x.set("a", 1);
  x.set("b", 2);
  y.set("b", 2);
  y.set("a", 1);
  EXPECT_EQ(x, y);
  y.set("a", int64_t{1});  // same number, another kind
  EXPECT_NE(x, y);
}

TEST(PlistValue, PrintsAsAReaderWouldWriteIt) {
  PlistDictionary d;
  d.set("flag", true);
  // The 64-bit 7 prints as 7L and the plain 1 below without a suffix, so values that differ only
  // in kind can be told apart.
  d.set("n", int64_t{7});
  d.set("text", "a b");
  d.set("data", platform::PlistData{0x0a, 0xff});
  d.set("list", platform::PlistArray{PlistValue(1), PlistValue(2.5)});
  EXPECT_EQ(::testing::PrintToString(PlistValue(d)),
            "{flag: true, n: 7L, text: \"a b\", data: <2 bytes: 0a ff>, list: [1, 2.5]}");
}
