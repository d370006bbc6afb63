#include "platform/base/text.h"

#include <gtest/gtest.h>

using platform::decodeUtf8;
using platform::encodeUtf8;

TEST(Utf8, DecodesToUtf16Units) {
  EXPECT_EQ(decodeUtf8(""), u"");
  EXPECT_EQ(decodeUtf8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(decodeUtf8("é€𝄞"), u"é€𝄞");
  EXPECT_EQ(decodeUtf8("𝄞")->size(), 2u);
  EXPECT_EQ(decodeUtf8("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
}

TEST(Utf8, StrictDecodingRejectsMalformedInput) {
  for (const char* bad :
       {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xF0\x80\x80\x80", "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82", "ok\xFF", "\xC3"}) {
    EXPECT_FALSE(decodeUtf8(bad)) << ::testing::PrintToString(std::string(bad));
    EXPECT_FALSE(platform::isValidUtf8(bad));
  }
}

TEST(Utf8, EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(encodeUtf8(u"a𝄞"), "a𝄞");
  EXPECT_EQ(encodeUtf8(std::u16string(1, char16_t(0xD834))), "\xEF\xBF\xBD");
  EXPECT_EQ(encodeUtf8(std::u16string{char16_t(0xDD1E), u'x'}), "\xEF\xBF\xBDx");
}

// One U+FFFD for each maximal subpart of an ill-formed sequence: a cut-off sequence is one,
// a byte that cannot go on a sequence begins a new one.
TEST(Utf8, ReplacesEachMaximalSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string bytes, replaced;
  } cases[] = {
      {"\xE2\x82x", r + "x"},                                    // cut short: one
      {"ok\xF0\x9F\x98", "ok" + r},                              // three of four bytes: one
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},  // the next lead starts anew
      {"\xC0\xAF", r + r},                                       // overlong: no lead of anything
      {"\xE0\x80\x80", r + r + r},                               // overlong after a lead
      {"\xED\xA0\x80", r + r + r},                               // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                       // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"\x80\xBF", r + r},  // continuation bytes alone
      {"\xC3(", r + "("},
      // Unicode's own example (its chapter 3, "U+FFFD Substitution of Maximal Subparts").
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {std::string("a\0\xC3\xA9", 4), std::string("a\0\xC3\xA9", 4)},  // well-formed stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::replacingInUtf8(c.bytes), c.replaced) << ::testing::PrintToString(c.bytes);
    EXPECT_TRUE(platform::isValidUtf8(c.replaced));
  }
  // What `unwanted` picks goes as well, whole.
  EXPECT_EQ(platform::replacingInUtf8("a\xEF\xBF\xBF\xE2\x82", platform::isNoncharacter),
            "a" + r + r);
}
