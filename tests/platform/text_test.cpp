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
