/*
 * Checks keyed archives from three sides. Value trees go through platform::archivedData and, as
 * bytes, back through platform::unarchiveObject; one archive is handed to a Python script that
 * checks its layout; and archives spelled out as XML, well-formed and broken, go to the reader
 * alone. Objects in that XML name each other by position in $objects, so the order in which a test
 * joins the pieces decides what each reference means.
 */
#include "platform/values/keyed_archive.h"
#include "platform/archive_reader/keyed_unarchiver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/task.h"
#include "platform/base/text.h"

using platform::AttributedString;
using platform::Font;
using platform::ObjectArray;
using platform::ObjectDictionary;
using platform::ObjectValue;
using namespace std::string_literals;

namespace {

ObjectValue row(const std::u16string& text, size_t bold, const std::string& icon) {
  AttributedString msg(text);
  msg.addFont(0, bold, Font::boldSystemFont(18.0));
  return ObjectValue(ObjectDictionary{{"msg", ObjectValue(msg)}, {"iconRAW", ObjectValue(icon)}});
}

ObjectValue sampleRows() {
  // Bold lengths count UTF-16 units and take in the space after the name: "AppA " is 5. The emoji
  // is a surrogate pair, so the last row has 2 + 1 + 5 units and the space, 9 in all.
  return ObjectValue(ObjectArray{
      row(u"AppA <- prevents Sleep", 5, "AppA"),
      row(u"AppB <- prevents Display Sleep", 5, "AppB"),
      row(u"<- nameless", 0, ""),
      row(u"\U0001F600 Sm\u00EFle <- prevents Sleep", 9, "\xF0\x9F\x98\x80 Sm\xC3\xAFle"),
  });
}

std::string bytesOf(const platform::PlistData& data) {
  return std::string(data.begin(), data.end());
}

// Gives no value when the reader refuses the bytes. `why` is overwritten on success too, so it
// tells something only after a failure.
std::optional<ObjectValue> readBack(const std::string& bytes, std::string* why = nullptr) {
  std::string whyNot;
  auto value = platform::unarchiveObject(bytes, whyNot);
  if (why) *why = whyNot;
  return value;
}

// An XML keyed archive with the given $objects after "$null", rooted at object 1.
std::string xmlArchive(const std::string& objects, const std::string& top = "") {
  // `objects` must be complete, escaped XML elements, one per object; "$null" takes position 0. A
  // non-empty `top` replaces the whole root value, so a test can put something other than a
  // reference there.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>$archiver</key><string>NSKeyedArchiver</string>"
         "<key>$version</key><integer>100000</integer>"
         "<key>$top</key><dict><key>root</key>" +
         (top.empty() ? "<dict><key>CF$UID</key><integer>1</integer></dict>" : top) +
         "</dict><key>$objects</key><array><string>$null</string>" + objects +
         "</array></dict></plist>";
}

std::string uid(int n) {
  return "<dict><key>CF$UID</key><integer>" + std::to_string(n) + "</integer></dict>";
}

std::string classDescriptor(const std::string& name, const std::string& lineage) {
  return "<dict><key>$classname</key><string>" + name + "</string><key>$classes</key><array>" +
         lineage + "</array></dict>";
}

}  // namespace

TEST(KeyedArchive, RowsAndTheEmptyArrayReadBackUnchanged) {
  // An empty text too: written as UTF-16 of no units, libplist could not read it back.
  const ObjectValue emptyText(ObjectArray{row(u"", 0, "")});
  for (const ObjectValue& root : {sampleRows(), ObjectValue(ObjectArray{}), emptyText}) {
    const auto data = platform::archivedData(root);
    ASSERT_TRUE(data);
    std::string why;
    const auto back = readBack(bytesOf(*data), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(*back, root);
  }
}

TEST(KeyedArchive, NulInATextIsWrittenAsTheReplacementCharacter) {
  // The s suffix keeps all six units of the literal; read through a plain pointer it would end at
  // the NUL.
  const auto data = platform::archivedData(ObjectValue(ObjectArray{row(u"a\0b <c"s, 4, "a")}));
  ASSERT_TRUE(data);
  const auto back = readBack(bytesOf(*data));
  ASSERT_TRUE(back);
  const auto* msg = (*back->as<ObjectArray>())[0].find("msg")->as<AttributedString>();
  EXPECT_EQ(msg->string(), u"a\uFFFDb <c");
  // U+FFFD is one UTF-16 unit, like the NUL it replaces, so the bold run keeps its length.
  EXPECT_EQ(msg->runs()[0].length, 4u);
}

// The icon name and the row's text are one text in two places: inside the archive each reads
// back as it was, noncharacters included (only the bus refuses those, and the archive crosses
// it as bytes); a NUL is U+FFFD in both.
TEST(KeyedArchive, TheSameTextReadsTheSameAsIconNameAndAsRow) {
  for (const std::u16string& text :
       {u"App\uFFFF <- x"s, u"\uFDD0\U0010FFFF <- x"s, u"a\0b <- x"s}) {
    // The icon name is cut from the row's own text. In the third text " <-" is found at 3, so the
    // name is a, NUL, b.
    const std::string icon = platform::encodeUtf8(text.substr(0, text.find(u" <-")));
    const auto data = platform::archivedData(ObjectValue(ObjectArray{row(text, 1, icon)}));
    ASSERT_TRUE(data);
    const auto back = readBack(bytesOf(*data));
    ASSERT_TRUE(back);
    const auto& record = (*back->as<ObjectArray>())[0];
    const std::u16string msg = record.find("msg")->as<AttributedString>()->string();
    const std::string iconBack = *record.find("iconRAW")->as<std::string>();
    // The text is cut again after the round trip, so a replacement made in only one of the two
    // fields shows up here.
    EXPECT_EQ(platform::encodeUtf8(msg.substr(0, msg.find(u" <-"))), iconBack);
    std::u16string expected = text;
    for (char16_t& unit : expected) unit = unit == 0 ? u'\uFFFD' : unit;
    EXPECT_EQ(msg, expected);
  }
}

TEST(KeyedArchive, AnIndependentReaderSeesThePlatformLayout) {
  const auto data = platform::archivedData(sampleRows());
  ASSERT_TRUE(data);
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char dir[] = "/tmp/lumox-archive-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string path = std::string(dir) + "/rows.archive";
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before the script opens it.
  std::ofstream(path, std::ios::binary) << bytesOf(*data);
  const std::string expected =
      R"([{"text": "AppA <- prevents Sleep", "bold": 5, "icon": "AppA"},)"
      R"( {"text": "AppB <- prevents Display Sleep", "bold": 5, "icon": "AppB"},)"
      R"( {"text": "<- nameless", "bold": 0, "icon": ""},)"
      R"( {"text": "\ud83d\ude00 Sm\u00efle <- prevents Sleep", "bold": 9,)"
      R"(  "icon": "\ud83d\ude00 Sm\u00efle"}])";
  platform::Task python(
      "/usr/bin/env",
      {"python3", LUMOX_SOURCE_DIR "/tests/platform/check_archive_layout.py", path, expected});
  std::string whyNot;
  ASSERT_TRUE(python.launch(whyNot)) << whyNot;
  const auto out = python.readToEnd({});
  python.terminate();
  // The file goes first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  ::rmdir(dir);
  // Comparing standard error as well puts a failing script's message into the test output. The
  // exact success line decides, as no exit status is looked at.
  EXPECT_EQ(out.standardError, "");
  EXPECT_EQ(out.standardOutput, "layout ok: 4 rows\n");
}

// The trailing numbers are positions in $objects: inserting an object shifts those after it, and
// the uid calls must follow. The array names object 2 twice, so one stored dictionary comes back
// as two equal items.
TEST(KeyedArchive, ReadsTheFormsOtherArchiversWrite) {
  // An immutable array holding a dictionary whose text is an NSString object, styled text
  // with one attributes dictionary, and inline run data; the font object is shared.
  const std::string objects =
      "<dict><key>NS.objects</key><array>" + uid(2) + uid(2) + "</array><key>$class</key>" +
      uid(3) + "</dict>" +  // 1 array
      "<dict><key>NS.keys</key><array>" + uid(4) + uid(5) + "</array><key>NS.objects</key><array>" +
      uid(6) + uid(7) + "</array><key>$class</key>" + uid(8) + "</dict>" +  // 2 dictionary
      classDescriptor("NSArray", "<string>NSArray</string><string>NSObject</string>") +  // 3
      "<string>msg</string><string>iconRAW</string>" +                                   // 4, 5
      "<dict><key>NSString</key>" + uid(9) + "<key>NSAttributes</key>" + uid(10) +
      "<key>$class</key>" + uid(11) + "</dict>" +  // 6 styled
      "<dict><key>NS.string</key><string>App</string><key>$class</key>" + uid(12) +
      "</dict>" +                                                         // 7 NSString
      classDescriptor("NSDictionary", "<string>NSDictionary</string>") +  // 8
      "<string>Ab &lt;c</string>" +                                       // 9
      "<dict><key>NS.keys</key><array>" + uid(13) + uid(15) +
      "</array><key>NS.objects</key><array>" + uid(14) + uid(13) + "</array><key>$class</key>" +
      uid(8) + "</dict>" +  // 10 attributes
      classDescriptor("NSAttributedString", "<string>NSAttributedString</string>") +  // 11
      classDescriptor("NSString", "<string>NSString</string>") +                      // 12
      "<string>NSFont</string>" +                                                     // 13
      "<dict><key>NSName</key>" + uid(16) + "<key>NSSize</key><integer>12</integer>" +
      "<key>$class</key>" + uid(17) + "</dict>" +            // 14 font
      "<string>NSColor</string>" +                           // 15
      "<string>Helvetica</string>" +                         // 16
      classDescriptor("NSFont", "<string>NSFont</string>");  // 17
  std::string why;
  const auto value = readBack(xmlArchive(objects), &why);
  ASSERT_TRUE(value) << why;
  AttributedString msg(u"Ab <c");
  // With no NSAttributeInfo, the single attributes dictionary holds for all five units of "Ab <c".
  // It maps NSFont to font 14 and NSColor to object 13, a plain string, and only the font is
  // expected back. The integer size 12 is expected as 12.0.
  msg.addFont(0, 5, Font{"Helvetica", 12.0, 0});
  const ObjectValue expected(ObjectDictionary{{"msg", msg}, {"iconRAW", std::string("App")}});
  EXPECT_EQ(*value, ObjectValue(ObjectArray{expected, expected}));
}

// The reason is checked as well as the refusal; otherwise an archive refused for an unrelated slip
// in its XML would pass.
TEST(KeyedArchive, MalformedArchivesAreRejectedWithAReason) {
  const std::string arrayClass =
      classDescriptor("NSMutableArray", "<string>NSMutableArray</string>");
  const std::string styledClass =
      classDescriptor("NSMutableAttributedString", "<string>NSMutableAttributedString</string>");
  // Fits only into `styled`, where object 5 is the NSDictionary descriptor.
  const std::string emptyAttributes =
      "<dict><key>NS.keys</key><array/><key>NS.objects</key>"
      "<array/><key>$class</key>" +
      uid(5) + "</dict>";
  // Object 3 is the array of dictionaries, which names object 7 twice; 4 is the run data. `info`
  // is base64 of pairs, run length then dictionary index, and the lengths must add up to 3, the
  // length of "abc".
  const auto styled = [&](const std::string& info) {
    // object 1: styled text "abc" with two attribute dictionaries and the given run data
    return "<dict><key>NSString</key>" + uid(2) + "<key>NSAttributes</key>" + uid(3) +
           "<key>NSAttributeInfo</key>" + uid(4) + "<key>$class</key>" + uid(6) + "</dict>" +
           "<string>abc</string>" + "<dict><key>NS.objects</key><array>" + uid(7) + uid(7) +
           "</array><key>$class</key>" + uid(8) + "</dict>" + "<data>" + info + "</data>" +
           classDescriptor("NSDictionary", "<string>NSDictionary</string>") + styledClass +
           emptyAttributes + arrayClass;
  };
  // `size` is a whole XML element, so a case can also give the wrong type. NSAttributes names
  // dictionary 3 directly here, with no array and no run data.
  const auto fontOfSize = [&](const std::string& size) {
    // object 1: styled text "a" whose one attributes dictionary holds a font of the given size
    return "<dict><key>NSString</key>" + uid(2) + "<key>NSAttributes</key>" + uid(3) +
           "<key>$class</key>" + uid(8) + "</dict>" + "<string>a</string>" +
           "<dict><key>NS.keys</key><array>" + uid(4) + "</array><key>NS.objects</key><array>" +
           uid(5) + "</array><key>$class</key>" + uid(7) + "</dict>" + "<string>NSFont</string>" +
           "<dict><key>NSName</key>" + uid(6) + "<key>NSSize</key>" + size + "<key>$class</key>" +
           uid(9) + "</dict>" + "<string>Sans</string>" +
           classDescriptor("NSDictionary", "<string>NSDictionary</string>") + styledClass +
           classDescriptor("NSFont", "<string>NSFont</string>");
  };
  // The archive of another archiver lacks $top and $objects too, so $archiver must be checked
  // before them to give this reason. For the three units of "abc", runs 1,0 cover one and runs 2,0
  // 2,1 cover four; 3,2 asks for index 2 where only 0 and 1 exist; 0x83 has its high bit set and
  // no byte follows.
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;  // a part of the reason given
  } cases[] = {
      {"empty input", "", "not a property list"},
      {"garbage", "bplist00 but not really", "not a property list"},
      {"not a dictionary", "<plist><array/></plist>", "dictionary at its top"},
      {"another archiver", "<plist><dict><key>$archiver</key><string>Other</string></dict></plist>",
       "$archiver is not NSKeyedArchiver"},
      {"a root that is no reference", xmlArchive("<string>x</string>", "<string>x</string>"),
       "is not a UID"},
      {"root past the objects", xmlArchive("<string>x</string>", uid(9)), "past the objects"},
      {"root is nil", xmlArchive("<string>x</string>", uid(0)), "holds nil"},
      {"a number as an object", xmlArchive("<integer>3</integer>"), "holds a number"},
      {"no class", xmlArchive("<dict><key>NS.objects</key><array/></dict>"), "is not a UID"},
      {"an unknown class",
       xmlArchive("<dict><key>$class</key>" + uid(2) + "</dict>" +
                  classDescriptor("Evil", "<string>Evil</string>")),
       "class Evil"},
      {"an array without items",
       xmlArchive("<dict><key>$class</key>" + uid(2) + "</dict>" + arrayClass),
       "lacks a valid NS.objects"},
      {"an array that holds itself",
       xmlArchive("<dict><key>NS.objects</key><array>" + uid(1) + "</array><key>$class</key>" +
                  uid(2) + "</dict>" + arrayClass),
       "contains itself"},
      {"an item that is no UID",
       xmlArchive("<dict><key>NS.objects</key><array><string>x</string></array>"
                  "<key>$class</key>" +
                  uid(2) + "</dict>" + arrayClass),
       "is not a UID"},
      {"keys and objects of unequal length",
       xmlArchive("<dict><key>NS.keys</key><array>" + uid(3) +
                  "</array><key>NS.objects</key><array/><key>$class</key>" + uid(2) + "</dict>" +
                  classDescriptor("NSDictionary", "<string>NSDictionary</string>") +
                  "<string>k</string>"),
       "unequal numbers of keys and objects"},
      {"runs shorter than the text", xmlArchive(styled("AQA=")), "do not cover the text"},  // 1,0
      {"runs longer than the text", xmlArchive(styled("AgACAQ==")),
       "longer than the text"},  // 2,0 2,1
      {"a run naming a missing dictionary", xmlArchive(styled("AwI=")),
       "missing dictionary"},                                        // 3,2
      {"a cut-short run", xmlArchive(styled("gw==")), "cut short"},  // 0x83
      {"a font without a size", xmlArchive(fontOfSize("<string>12</string>")), "valid NSSize"},
      {"a font of size NaN", xmlArchive(fontOfSize("<real>nan</real>")), "valid NSSize"},
      {"a font of endless size", xmlArchive(fontOfSize("<real>inf</real>")), "valid NSSize"},
      {"a font below size zero", xmlArchive(fontOfSize("<real>-1</real>")), "valid NSSize"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a reason left by one cannot satisfy the next.
    std::string why;
    EXPECT_FALSE(readBack(c.bytes, &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  // The same styled text with runs that cover it exactly reads, and so does a font of size 12.5.
  std::string why;
  // The same builders now succeed, which shows that the run data and the size caused the refusals
  // above. Lengths 1 and 2 add up to 3, and dictionaries 0 and 1 both exist.
  EXPECT_TRUE(readBack(xmlArchive(styled("AQACAQ==")), &why)) << why;  // 1,0 2,1
  EXPECT_TRUE(readBack(xmlArchive(fontOfSize("<real>12.5</real>")), &why)) << why;
}

TEST(KeyedArchive, SharedObjectsCannotUnfoldWithoutBound) {
  // Each array holds the next one twice: 2^40 objects once unfolded, from 41 objects.
  std::string objects;
  // Array 1 holds object 2 twice, hence object 3 four times, and so on. Array 40 names 41, the
  // leaf, and 42 is the class descriptor, so these two must follow the loop in that order.
  for (int i = 1; i <= 40; ++i) {
    objects += "<dict><key>NS.objects</key><array>" + uid(i + 1) + uid(i + 1) +
               "</array><key>$class</key>" + uid(42) + "</dict>";
  }
  objects += "<string>leaf</string>" + classDescriptor("NSArray", "<string>NSArray</string>");
  std::string why;
  // No array contains itself, so a check for cycles does not catch this. The reader has to give up
  // while it is still unfolding.
  EXPECT_FALSE(readBack(xmlArchive(objects), &why));
  EXPECT_NE(why.find("too many"), std::string::npos) << why;
}
