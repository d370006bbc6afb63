#include "status/rows.h"
#include "views/notification_text.h"

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/bus/variant_mapping.h"
#include "platform/values/keyed_archive.h"
#include "status/status.h"

namespace {

using platform::AttributedString;
using platform::ObjectArray;
using platform::ObjectDictionary;
using platform::ObjectValue;
using platform::PlistDictionary;

PlistDictionary payloadWithRows(const std::vector<std::pair<std::u16string, size_t>>& rows) {
  ObjectArray records;
  for (const auto& [text, bold] : rows) {
    AttributedString msg(text);
    msg.addFont(0, bold, platform::Font::boldSystemFont(18.0));
    records.push_back(ObjectDictionary{{"msg", msg}, {"iconRAW", std::string("icon")}});
  }
  PlistDictionary payload;
  payload.set("iMacLblColor", true);
  payload.set("displayLblColor", false);
  payload.set("height", int32_t(rows.size() * 35 + 1));
  payload.set("output", "\rfirst\rsecond");
  payload.set("data", *platform::archivedData(records));
  return payload;
}

platform::Notification dataNotification(const PlistDictionary& payload) {
  const auto variant = platform::toVariant(payload);
  return platform::Notification("qelo.LumoxGotdata", "", variant.get());
}

}  // namespace

TEST(HostView, ShowsRowsWithTheirBoldLeadFlagsAndIcon) {
  const auto text = host::describeNotification(
      dataNotification(payloadWithRows({{u"AppA <- prevents Sleep", 5}})), true);
  EXPECT_NE(text.find("[x] sleep prevented   [ ] display sleep prevented"), std::string::npos)
      << text;
  EXPECT_NE(text.find("row       [icon]  \x1b[1mAppA \x1b[0m<- prevents Sleep"), std::string::npos)
      << text;
  EXPECT_NE(text.find("output    first"), std::string::npos) << text;
  EXPECT_NE(text.find("output    second"), std::string::npos) << text;
}

TEST(HostView, ShowsTheKillNotification) {
  const auto empty = platform::toVariant(PlistDictionary{});
  const platform::Notification kill("qelo.LumoxKill", "", empty.get());
  EXPECT_EQ(host::describeNotification(kill, false).substr(8),
            "  kill      a host asks the module to quit");
}

TEST(HostView, TextsCannotSteerTheTerminal) {
  const auto text = host::describeNotification(
      dataNotification(payloadWithRows({{u"\x1b[2JEvil\u009b <- x", 6}})), false);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
  EXPECT_NE(text.find("\xEF\xBF\xBD[2JEvil\xEF\xBF\xBD <- x"), std::string::npos) << text;
}

TEST(HostView, JsonCarriesTheDecodedRowsOrWhyNot) {
  const auto json =
      host::notificationJson(dataNotification(payloadWithRows({{u"<- a", 0}, {u"B <c", 2}})));
  EXPECT_NE(json.find(R"("rows":[{"text":"<- a","lead":"","icon":"icon"},)"
                      R"({"text":"B <c","lead":"B ","icon":"icon"}])"),
            std::string::npos)
      << json;
  PlistDictionary broken = payloadWithRows({});
  broken.set("data", platform::PlistData{'x'});
  const auto bad = host::notificationJson(dataNotification(broken));
  EXPECT_NE(bad.find(R"("rowsError":")"), std::string::npos) << bad;
  EXPECT_NE(host::describeNotification(dataNotification(broken), false).find("not readable"),
            std::string::npos);
}

// A poll that sends the archive of the poll before reuses its rows; any other is read anew, one
// that cannot be read says why, and one read after it is read again.
TEST(HostView, RowsOfAnArchiveSeenBeforeAreTheRowsItHeld) {
  host::RowsReader reader;
  const auto texts = [&reader](const PlistDictionary& payload) {
    std::vector<std::string> out;
    std::string whyNot;
    const auto rows = reader.rowsOf(payload, whyNot);
    if (!rows) return std::vector<std::string>{"not read: " + whyNot};
    for (const host::Row& row : *rows) out.push_back(row.lead + "|" + row.rest);
    return out;
  };
  const PlistDictionary one = payloadWithRows({{u"A <- x", 2}});
  const PlistDictionary two = payloadWithRows({{u"A <- x", 2}, {u"B <- y", 2}});
  PlistDictionary broken = one;
  broken.set("data", platform::PlistData{'b', 'a', 'd'});
  PlistDictionary none = one;
  none.remove("data");
  using Texts = std::vector<std::string>;
  EXPECT_EQ(texts(one), (Texts{"A |<- x"}));
  EXPECT_EQ(texts(one), (Texts{"A |<- x"}));
  EXPECT_EQ(texts(two), (Texts{"A |<- x", "B |<- y"}));
  EXPECT_EQ(texts(broken).size(), 1u);
  EXPECT_EQ(texts(broken).front().rfind("not read: ", 0), 0u);
  EXPECT_EQ(texts(none), (Texts{"not read: no row archive"}));
  EXPECT_EQ(texts(two), (Texts{"A |<- x", "B |<- y"}));
  EXPECT_EQ(texts(one), (Texts{"A |<- x"}));
  // The status of each poll holds its rows.
  EXPECT_EQ(host::statusOf(two, host::Moment{}, reader).rows.size(), 2u);
  EXPECT_EQ(host::statusOf(one, host::Moment{}, reader).rows.size(), 1u);
}

// A lead and its rest are the row's text cut where the bold ends; a bold run that ends inside a
// surrogate pair leaves half a character to each, shown as U+FFFD, and the text keeps it whole.
TEST(HostView, TheLeadAndTheRestMakeTheText) {
  const struct {
    std::u16string text;
    size_t bold;
    std::string lead, rest;
  } cases[] = {
      {u"Sm\u00EFle <- x", 6, "Sm\xC3\xAFle ", "<- x"},
      {u"\U0001F600A <- x", 2, "\xF0\x9F\x98\x80", "A <- x"},
      {u"\U0001F600A <- x", 1, "\xEF\xBF\xBD",
       "\xEF\xBF\xBD"
       "A <- x"},
      {u"<- x", 0, "", "<- x"},
  };
  for (const auto& c : cases) {
    std::string whyNot;
    const auto rows = host::decodeRows(payloadWithRows({{c.text, c.bold}}), whyNot);
    ASSERT_TRUE(rows) << whyNot;
    EXPECT_EQ(rows->front().lead, c.lead);
    EXPECT_EQ(rows->front().rest, c.rest);
    EXPECT_EQ(rows->front().text, platform::encodeUtf8(c.text));
  }
}
