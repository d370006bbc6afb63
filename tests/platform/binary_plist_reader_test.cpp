/*
 * Checks the binary plist reader against lists the writer produces and against lists put together
 * byte by byte. Reading goes in steps: open checks the header and trailer, object looks up one
 * object by index and checks its extent, and calls such as string or integer decode it as the kind
 * asked for. The tests follow these steps, so damage must surface at the step it belongs to, as an
 * empty optional.
 */
#include "platform/archive_reader/binary_plist_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/values/binary_plist.h"

using platform::BinaryPlistReader;
using platform::BinaryPlistWriter;
using Kind = BinaryPlistReader::Kind;

namespace {

std::string bytesOf(const platform::PlistData& data) {
  return std::string(data.begin(), data.end());
}

// ["ab", "é😀", 300, 2.5, UID 7, <01 02>, {"k": "v"}] as the writer lays it out.
std::string sample() {
  BinaryPlistWriter writer;
  // Children are added before their container, which is built from the references that adding them
  // returned.
  const auto key = writer.addString("k");
  const auto value = writer.addString("v");
  const auto top = writer.addArray({
      writer.addString("ab"),
      writer.addString("\xC3\xA9\xF0\x9F\x98\x80"),
      writer.addUnsigned(300),
      writer.addReal(2.5),
      writer.addUid(7),
      writer.addData(reinterpret_cast<const uint8_t*>("\x01\x02"), 2),
      writer.addDictionary({{key, value}}),
  });
  return bytesOf(writer.finish(top));
}

// `bytes` with the trailer's field at `offset` from the trailer's start set to `value`.
std::string withTrailerField(std::string bytes, size_t offset, unsigned width, uint64_t value) {
  // The trailer is the last 32 bytes and its fields are big-endian. Writing 1000 in width 8 sets
  // the last two bytes to 03 and E8 and the rest to 0.
  const size_t at = bytes.size() - 32 + offset;
  for (unsigned i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
  }
  return bytes;
}

}  // namespace

TEST(BinaryPlistReader, ReadsEachKindWhereItLies) {
  const std::string bytes = sample();
  const auto reader = BinaryPlistReader::open(bytes);
  ASSERT_TRUE(reader);
  const auto top = reader->object(reader->top());
  ASSERT_TRUE(top);
  ASSERT_EQ(top->kind, Kind::Array);
  ASSERT_EQ(top->count, 7u);
  const auto item = [&](uint64_t i) { return *reader->object(reader->reference(*top, i)); };
  EXPECT_EQ(reader->string(item(0)), "ab");
  EXPECT_TRUE(reader->isString(item(0), "ab"));
  // The length must match too: a stored "ab" is no match for a longer text that starts with it.
  EXPECT_FALSE(reader->isString(item(0), "abc"));
  EXPECT_EQ(reader->string(item(1)), "\xC3\xA9\xF0\x9F\x98\x80");  // UTF-16 with a pair
  EXPECT_EQ(reader->integer(item(2)), 300u);
  EXPECT_EQ(reader->real(item(3)), 2.5);
  EXPECT_EQ(reader->uid(item(4)), 7u);
  EXPECT_EQ(reader->data(item(5)), std::string_view("\x01\x02", 2));
  const auto dictionary = item(6);
  const auto found = reader->find(dictionary, "k");
  ASSERT_TRUE(found);
  EXPECT_EQ(reader->string(*reader->object(*found)), "v");
  // The search looks among keys alone, so the text "v", present as a value, is not found.
  EXPECT_FALSE(reader->find(dictionary, "v"));
  // A scalar asked for as another kind is nothing.
  EXPECT_FALSE(reader->integer(item(0)));
  EXPECT_FALSE(reader->string(item(2)));
}

TEST(BinaryPlistReader, RejectsWhatDoesNotHoldTogether) {
  const std::string good = sample();
  // Trailer offset 6 holds the width of table entries, 7 that of references, 8 the object count,
  // 16 the top object and 24 the table's offset. With a count of 2^64 - 1, table offset plus count
  // times width wraps round to a small number, so a plain 64-bit sum would pass a bounds check.
  const struct {
    const char* name;
    std::string bytes;
  } lists[] = {
      {"too short", good.substr(0, 40)},
      {"another magic", "bplist01" + good.substr(8)},
      {"offsets zero bytes wide", withTrailerField(good, 6, 1, 0)},
      {"references nine bytes wide", withTrailerField(good, 7, 1, 9)},
      {"no objects", withTrailerField(good, 8, 8, 0)},
      {"more objects than the table holds", withTrailerField(good, 8, 8, 1000)},
      {"an object count that overflows", withTrailerField(good, 8, 8, ~uint64_t{0})},
      {"the top past the objects", withTrailerField(good, 16, 8, 1000)},
      {"the table inside the header", withTrailerField(good, 24, 8, 3)},
      {"the table past the trailer", withTrailerField(good, 24, 8, good.size())},
  };
  for (const auto& list : lists) EXPECT_FALSE(BinaryPlistReader::open(list.bytes)) << list.name;
}

TEST(BinaryPlistReader, ObjectsThatRunPastTheListAreNothing) {
  // Each list is a header, one object at offset 8, a one-entry table and the trailer.
  const auto listOf = [](const std::string& object) {
    std::string bytes = "bplist00" + object;
    // Just the last byte of the table offset is set in the trailer, so objects must stay short
    // enough for the table to begin below 256.
    const size_t table = bytes.size();
    bytes += static_cast<char>(8);
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;                         // one object
    trailer[31] = static_cast<char>(table);  // the table's offset
    return bytes + trailer;
  };
  // In a marker byte the high half gives the kind and the low half a size: 0x53 is a string of 3,
  // 0x5F a string whose count follows as an integer object. With 0x55 and three letters, the
  // missing two bytes could be taken from the table and trailer, so the bound has to be the start
  // of the table rather than the end of the bytes.
  const struct {
    const char* name;
    std::string object;
    bool readable;
  } cases[] = {
      {"a string of its length", std::string("\x53", 1) + "abc", true},
      {"a string longer than the list", std::string("\x55", 1) + "abc", false},
      {"a count whose integer is cut off", std::string("\x5F\x11\x01", 3), false},
      {"a count of 2^64 - 1", std::string("\x5F\x13", 2) + std::string(8, '\xFF'), false},
      {"a count that is no integer", std::string("\x5F\x23", 2) + std::string(8, '\0'), false},
      {"an array of refs past its end", std::string("\xA4\x00", 2), false},
      {"an integer cut short", std::string("\x13\x00\x00", 3), false},
      {"a UID cut short", std::string("\x83\x00", 2), false},
  };
  for (const auto& c : cases) {
    const std::string bytes = listOf(c.object);
    const auto reader = BinaryPlistReader::open(bytes);
    // The trailer is sound in these lists, so opening succeeds and the damage shows on looking up
    // the object.
    ASSERT_TRUE(reader) << c.name;
    EXPECT_EQ(reader->object(0).has_value(), c.readable) << c.name;
    EXPECT_FALSE(reader->object(1)) << c.name;  // past the table
  }
  // A lone surrogate in UTF-16 is no text; a float of four bytes is a real.
  {
    const std::string bytes = listOf(std::string("\x61\xD8\x00", 3));
    const auto reader = BinaryPlistReader::open(bytes);
    ASSERT_TRUE(reader);
    // The object itself lies within bounds; decoding 0xD800 to text is what fails.
    EXPECT_FALSE(reader->string(*reader->object(0)));
  }
  {
    const std::string bytes = listOf(std::string("\x22\x40\x20\x00\x00", 5));
    const auto reader = BinaryPlistReader::open(bytes);
    ASSERT_TRUE(reader);
    // 0x40200000 has exponent 1 and fraction 0.25, which is 1.25 * 2.
    EXPECT_EQ(reader->real(*reader->object(0)), 2.5);
  }
}
