#include "platform/archive_reader/archived_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/archive_reader/keyed_unarchiver.h"
#include "platform/values/keyed_archive.h"

using platform::ArchivedArray;
using platform::ArchivedText;
using platform::AttributedString;
using platform::ObjectArray;
using platform::ObjectDictionary;
using platform::ObjectValue;

namespace {

std::string archiveOf(const ObjectValue& root) {
  const auto data = platform::archivedData(root);
  return std::string(data->begin(), data->end());
}

AttributedString styled(const std::u16string& text, size_t bold) {
  AttributedString msg(text);
  msg.addFont(0, bold, platform::Font::boldSystemFont(18.0));
  return msg;
}

// Items of each kind the archive holds: styled text (ASCII and not), a plain string, a
// dictionary without the key, one whose key holds no text, and items that are no dictionary.
ObjectArray items() {
  return {
      ObjectDictionary{{"msg", styled(u"Steam <- prevents Sleep", 5)},
                       {"icon", std::string("Steam")}},
      ObjectDictionary{{"icon", std::string("Vid")}, {"msg", styled(u"Vidéos 🎬 <- x", 9)}},
      ObjectDictionary{{"msg", std::string("plain")}},
      ObjectDictionary{{"other", std::string("x")}},
      ObjectDictionary{{"msg", ObjectArray{}}},
      std::string("a string"),
      ObjectArray{ObjectValue(std::string("nested"))},
  };
}

}  // namespace

// Each item read alone is the item that reading the whole archive gives, and the text under a
// key is found where there is one.
TEST(ArchivedArray, ReadsEachItemAsTheWholeArchiveReadsIt) {
  const std::string bytes = archiveOf(items());
  std::string whyNot;
  const auto whole = platform::unarchiveObject(bytes, whyNot);
  ASSERT_TRUE(whole) << whyNot;
  const auto array = ArchivedArray::open(bytes, whyNot);
  ASSERT_TRUE(array) << whyNot;
  ASSERT_EQ(array->size(), 7u);
  for (uint64_t i = 0; i < array->size(); ++i) {
    const auto item = array->item(i, whyNot);
    ASSERT_TRUE(item) << i << ": " << whyNot;
    EXPECT_EQ(*item, whole->as<ObjectArray>()->at(i)) << i;
  }
  const std::vector<std::optional<std::string>> texts = {
      "Steam <- prevents Sleep", "Vidéos 🎬 <- x", "plain", {}, {}, {}, {}};
  for (uint64_t i = 0; i < array->size(); ++i) {
    const auto text = array->memberText(i, "msg");
    EXPECT_EQ(text ? platform::utf8Of(*text) : std::nullopt, texts[i]) << i;
  }
  EXPECT_FALSE(array->memberText(7, "msg"));  // past the end
}

// What cannot be opened says why, as reading it whole does; an item that cannot be read says
// why too, and spoils none of the others.
TEST(ArchivedArray, SaysWhyWhatItReadsCannotBeRead) {
  const struct {
    const char* what;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"not a property list", "bplist00 and nothing", "not a property list"},
      {"a string at the root", archiveOf(std::string("rows")), "the archive holds no array"},
      {"a dictionary at the root", archiveOf(ObjectDictionary{{"k", std::string("v")}}),
       "the archive holds no array"},
      {"no bytes", "", "not a property list"},
  };
  for (const auto& c : cases) {
    std::string whyNot;
    EXPECT_FALSE(ArchivedArray::open(c.bytes, whyNot)) << c.what;
    EXPECT_EQ(whyNot.rfind(c.why, 0), 0u) << c.what << ": " << whyNot;
  }

  // The first item's styled text spoilt: its string's marker of no kind.
  std::string bytes = archiveOf(ObjectArray{
      ObjectDictionary{{"msg", styled(u"Spoilt text here", 6)}}, ObjectValue(std::string("ok"))});
  const size_t at = bytes.find("Spoilt text here");
  ASSERT_NE(at, std::string::npos);
  bytes[at - 3] = 0x70;  // 0x5F 0x10 16: a long ASCII string's marker and count
  std::string whyNot;
  const auto array = ArchivedArray::open(bytes, whyNot);
  ASSERT_TRUE(array) << whyNot;
  EXPECT_FALSE(array->item(0, whyNot));
  EXPECT_EQ(whyNot, "a string object lacks a valid NS.string");
  EXPECT_FALSE(array->memberText(0, "msg"));
  EXPECT_EQ(array->item(1, whyNot), ObjectValue(std::string("ok")));
  EXPECT_FALSE(platform::unarchiveObject(bytes, whyNot));
}

TEST(ArchivedArray, TextsAreValidUnicodeOrNothing) {
  const struct {
    std::string bytes;
    bool utf16;
    std::optional<std::string> utf8;
  } cases[] = {
      {"plain", false, "plain"},
      {"caf\xC3\xA9", false, "caf\xC3\xA9"},
      {"caf\xE9", false, std::nullopt},  // not UTF-8
      {std::string("\x00\x41\xD8\x3D\xDE\x00", 6), true, "A\xF0\x9F\x98\x80"},
      {std::string("\xD8\x3D\x00\x41", 4), true, std::nullopt},  // a lone high surrogate
      {std::string("\xDE\x00", 2), true, std::nullopt},          // a lone low surrogate
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8Of(ArchivedText{c.bytes, c.utf16}), c.utf8) << c.bytes;
  }
}
