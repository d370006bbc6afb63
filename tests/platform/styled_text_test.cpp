/*
 * Checks that the runs of an attributed string follow its font ranges, splitting, merging or
 * staying as they are.
 */
#include "platform/values/styled_text.h"

#include <gtest/gtest.h>

using platform::AttributedString;
using platform::Font;

TEST(AttributedString, FontRangesSplitAndMergeRuns) {
  const Font bold = Font::boldSystemFont(18.0);
  AttributedString s(u"AppA <- x");
  ASSERT_EQ(s.runs().size(), 1u);
  // The text has nine characters: the range takes "AppA " with its space, and "<- x" stays as a
  // run of four without a font.
  s.addFont(0, 5, bold);
  ASSERT_EQ(s.runs().size(), 2u);
  EXPECT_EQ(s.runs()[0], (AttributedString::Run{5, bold}));
  EXPECT_EQ(s.runs()[1], (AttributedString::Run{4, std::nullopt}));
  s.addFont(5, 100, bold);  // clipped to the text, and merged with the first run
  ASSERT_EQ(s.runs().size(), 1u);
  EXPECT_EQ(s.runs()[0].length, 9u);
}

TEST(AttributedString, EmptyRangesAndEmptyTextChangeNothing) {
  AttributedString s(u"<- x");
  s.addFont(0, 0, Font::boldSystemFont(18.0));
  ASSERT_EQ(s.runs().size(), 1u);
  EXPECT_FALSE(s.runs()[0].font);
  // Empty text has no runs at all, not one of length zero.
  AttributedString empty(u"");
  empty.addFont(0, 3, Font::boldSystemFont(18.0));
  EXPECT_TRUE(empty.runs().empty());
}
