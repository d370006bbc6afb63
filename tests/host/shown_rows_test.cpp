#include "status/shown_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/values/keyed_archive.h"
#include "status/rows.h"
#include "status/status.h"
#include "status/status_model.h"

namespace {

using platform::AttributedString;
using platform::ObjectArray;
using platform::ObjectDictionary;
using platform::PlistDictionary;

// A row as the module writes it: its text with the name in bold, and its icon's name.
platform::ObjectValue record(const std::string& text) {
  AttributedString msg(*platform::decodeUtf8(text));
  msg.addFont(0, std::min<size_t>(text.find(" <-"), text.size()),
              platform::Font::boldSystemFont(18.0));
  return ObjectDictionary{{"msg", msg}, {"iconRAW", text.substr(0, text.find(" <-"))}};
}

PlistDictionary payloadOf(const ObjectArray& records) {
  PlistDictionary payload;
  payload.set("iMacLblColor", true);
  payload.set("displayLblColor", true);
  payload.set("systemSleep", "20 Min.");
  payload.set("displaySleep", "5 Min.");
  payload.set("data", *platform::archivedData(records));
  return payload;
}

// `count` rows: display and system rows in turn, and every tenth keeps nothing awake; each
// text is told apart by `tag`.
ObjectArray recordsOf(size_t count, const std::string& tag = "") {
  ObjectArray records;
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "App" + std::to_string(i % 300);
    if (i % 10 == 9) {
      records.push_back(record(name + " <- holds a lock " + std::to_string(i) + tag));
    } else {
      records.push_back(record(name + " <- prevents " + (i % 2 ? "Sleep" : "Display Sleep") + " (" +
                               std::to_string(i) + tag + ")"));
    }
  }
  return records;
}

// The archive with the marker byte of the string `text` made one of no kind: that object, and
// the row that holds it, cannot be read.
PlistDictionary withStringSpoilt(PlistDictionary payload, const std::string& text) {
  auto bytes = *payload.find("data")->as<platform::PlistData>();
  const std::string all(bytes.begin(), bytes.end());
  const size_t at = all.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  // A long ASCII string has its count as an integer object after its marker (0x5F 0x10 n).
  const size_t marker = at >= 3 && bytes[at - 3] == 0x5F ? at - 3 : at - 1;
  bytes[marker] = 0x70;
  payload.set("data", bytes);
  return payload;
}

host::Status shownStatusOf(const PlistDictionary& payload, host::ShownRowsReader& reader) {
  return host::statusOf(payload, host::Moment{}, reader);
}

// What a view shows of a model: the first rows, and what it says of the rest and the timers.
struct Shown {
  std::vector<host::StatusModel::Row> rows;
  std::string headline, more, note, systemCountdown, displayCountdown;
  bool operator==(const Shown&) const = default;
};

Shown shownOf(const host::Status& status, size_t rows = host::kMenuRows) {
  const host::StatusModel model = host::modelOf(status, host::Moment{});
  Shown shown;
  shown.rows.assign(model.rows.begin(), model.rows.begin() + std::min(rows, model.rows.size()));
  shown.headline = model.headline;
  shown.more = model.moreText(shown.rows.size());
  shown.note = model.note;
  shown.systemCountdown = model.systemCountdown;
  shown.displayCountdown = model.displayCountdown;
  return shown;
}

}  // namespace

// Poll after poll through one reader, a view shows what it showed when every row was read:
// the first rows in the views' order, the count, and the applications the countdowns name.
TEST(ShownRows, ShowWhatReadingEveryRowShows) {
  ObjectArray lateSystem;  // the one row that keeps the system awake comes last
  for (int i = 0; i < 40; ++i) lateSystem.push_back(record("Player <- prevents Display Sleep"));
  lateSystem.push_back(record("Sync <- prevents Sleep (late)"));
  ObjectArray moved = recordsOf(2000);
  moved[1] = record("App1 <- holds a lock now");  // leaves the system's rows
  moved[9] = record("App9 <- prevents Sleep (9)");
  const struct {
    const char* what;
    ObjectArray records;
  } polls[] = {
      {"none", {}},
      {"a few", recordsOf(5)},
      {"many", recordsOf(2000)},
      {"the first changed", recordsOf(1)},
      {"many, the first changed",
       [] {
         ObjectArray r = recordsOf(2000);
         r[0] = record("App0 <- prevents Display Sleep (changed)");
         return r;
       }()},
      {"rows that move between groups", moved},
      {"many again", recordsOf(2000)},
      {"the system's row last", lateSystem},
      {"names beyond the first 300 and text not ASCII",
       [] {
         ObjectArray r = recordsOf(2500, " é");
         r.push_back(record("Vidéos 🎬 <- prevents Display Sleep (film)"));
         return r;
       }()},
      {"many again", recordsOf(2000)},
  };
  host::ShownRowsReader reader;
  for (const auto& poll : polls) {
    const PlistDictionary payload = payloadOf(poll.records);
    const host::Status shown = shownStatusOf(payload, reader);
    EXPECT_FALSE(shown.rowsError) << poll.what << ": " << *shown.rowsError;
    EXPECT_LE(shown.rows.size(), host::kMenuRows) << poll.what;
    EXPECT_EQ(shownOf(shown), shownOf(host::statusOf(payload, host::Moment{}))) << poll.what;
    // The same archive again gives the same.
    EXPECT_EQ(shownStatusOf(payload, reader), shown) << poll.what;
  }
}

// Rows that are not shown are not read whole: a damaged one still counts, and the views show
// their first twenty rows. Every row is read for --rows and the metrics, which still refuse it.
TEST(ShownRows, ADamagedRowThatIsNotShownSpoilsNothing) {
  ObjectArray records = recordsOf(20000);
  records[15001] = ObjectDictionary{{"iconRAW", std::string("NoMessage")}};  // lacks its "msg"
  records[15002] = std::string("not a row at all");
  records[15003] = record("Spoilt15003 <- prevents Sleep");
  const PlistDictionary payload = withStringSpoilt(payloadOf(records), "Spoilt15003");
  host::ShownRowsReader reader;
  const host::Status status = shownStatusOf(payload, reader);
  ASSERT_FALSE(status.rowsError) << *status.rowsError;
  const host::StatusModel model = host::modelOf(status, host::Moment{});
  EXPECT_EQ(model.headline, "Display kept awake (20,000)");
  ASSERT_EQ(model.rows.size(), host::kMenuRows);
  EXPECT_EQ(model.rows.front().line(), "App1 — keeps the system awake: 1");
  EXPECT_EQ(model.moreText(host::kMenuRows), "and 19,980 more");
  EXPECT_EQ(model.systemCountdown, "Won't sleep: App1, App3, App5 and 297 more");
  EXPECT_FALSE(host::statusOf(payload, host::Moment{}).rowsError->empty());
}

// A damaged row that is shown makes the rows unreadable, with the reason that reading every
// row gives; so does an archive that is no array of rows.
TEST(ShownRows, ADamagedRowThatIsShownIsAnError) {
  ObjectArray semantic = recordsOf(2000);
  semantic[3] = ObjectDictionary{{"msg", std::string("Plain <- prevents Sleep")},
                                 {"iconRAW", std::string("Plain")}};
  // The one row that keeps the system awake comes last and is shown first: it lacks its icon.
  ObjectArray lateAndPlain(1999, record("Player <- prevents Display Sleep"));
  lateAndPlain.push_back(ObjectDictionary{{"msg", std::string("Aaa <- prevents Sleep")}});
  ObjectArray spoilt = recordsOf(5);  // all shown
  spoilt[1] = record("Spoilt1 <- prevents Sleep");
  PlistDictionary notAnArray = payloadOf({});
  notAnArray.set("data", *platform::archivedData(platform::ObjectValue(std::string("rows"))));
  PlistDictionary notAnArchive = payloadOf({});
  notAnArchive.set("data", platform::PlistData{'b', 'p', 'l', 'i', 's', 't'});
  PlistDictionary none = payloadOf({});
  none.set("data", std::string("no data"));
  const struct {
    const char* what;
    PlistDictionary payload;
  } cases[] = {
      {"a shown row's msg is no styled text", payloadOf(semantic)},
      {"a row shown first lacks its icon", payloadOf(lateAndPlain)},
      {"a shown row's text is spoilt", withStringSpoilt(payloadOf(spoilt), "Spoilt1")},
      {"the archive holds no array", notAnArray},
      {"not an archive", notAnArchive},
      {"no archive", none},
  };
  for (const auto& c : cases) {
    host::ShownRowsReader reader;
    const host::Status status = shownStatusOf(c.payload, reader);
    const host::Status everyRow = host::statusOf(c.payload, host::Moment{});
    ASSERT_TRUE(status.rowsError) << c.what;
    EXPECT_EQ(status.rowsError, everyRow.rowsError) << c.what;
    EXPECT_TRUE(status.rows.empty()) << c.what;
    EXPECT_EQ(host::modelOf(status, host::Moment{}).note,
              host::modelOf(everyRow, host::Moment{}).note)
        << c.what;
  }
}

// The live screen shows as many rows as fit a tall terminal.
TEST(ShownRows, AsManyAsTheViewShows) {
  const PlistDictionary payload = payloadOf(recordsOf(200));
  host::ShownRowsReader reader;
  EXPECT_EQ(shownStatusOf(payload, reader).rows.size(), host::kMenuRows);
  reader.setShown(60);
  const host::Status tall = shownStatusOf(payload, reader);
  EXPECT_EQ(tall.rows.size(), 60u);
  EXPECT_EQ(shownOf(tall, 60), shownOf(host::statusOf(payload, host::Moment{}), 60));
}

// A guard, not a benchmark (bench/rows_bench.cpp and bench/hosts_cost.py measure): a poll of
// many rows of which one changed costs a view a small part of what reading every row costs
// (some 8 % in a Release build); the bound is loose, so that a busy machine does not fail it,
// but a view that reads every row again does.
TEST(ShownRows, APollCostsAViewLittleOfReadingEveryRow) {
  const PlistDictionary polls[] = {payloadOf(recordsOf(5000, " a")),
                                   payloadOf(recordsOf(5000, " b"))};
  const auto median = [](auto&& run) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      run(i);
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[2];
  };
  host::ShownRowsReader reader;
  shownStatusOf(polls[1], reader);
  const double shown = median([&](int i) {
    const host::Status status = shownStatusOf(polls[i % 2], reader);
    EXPECT_EQ(host::modelOf(status, host::Moment{}).rowCount, 5000u);
  });
  const double everyRow = median([&](int i) {
    const host::Status status = host::statusOf(polls[i % 2], host::Moment{});
    EXPECT_EQ(host::modelOf(status, host::Moment{}).rowCount, 5000u);
  });
  EXPECT_LT(shown, 0.35 * everyRow) << shown * 1e3 << " ms beside " << everyRow * 1e3 << " ms";
}
