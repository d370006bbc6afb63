// The real bundle with fixture report scripts: what each kind of output gives the host.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/archive_reader/keyed_unarchiver.h"
#include "platform/base/text.h"
#include "tests/e2e/module_fixture.h"

namespace e2e {
namespace {

using platform::AttributedString;
using platform::ObjectArray;
using platform::PlistDictionary;
using platform::PlistValue;

constexpr const char* kData = "qelo.LumoxGotdata";

struct Row {
  std::u16string text;
  size_t bold;
  std::string icon;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << platform::encodeUtf8(row.text) << " (bold " << row.bold << ", icon " << row.icon
             << ")";
}

// The processes whose parent is `pid`, zombies included.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const platform::DirPtr proc(opendir("/proc"));
  while (dirent* entry = proc ? readdir(proc.get()) : nullptr) {
    const pid_t candidate = std::atoi(entry->d_name);
    if (candidate <= 0) continue;
    const std::string text = readText("/proc/" + std::string(entry->d_name) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) {
      children.push_back(candidate);
    }
  }
  return children;
}

size_t openDescriptors(pid_t pid) {
  size_t n = 0;
  const platform::DirPtr fds(opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()));
  while (dirent* entry = fds ? readdir(fds.get()) : nullptr) n += entry->d_name[0] != '.';
  return n;
}

// Timers come from a GNOME keyfile of the rig's own: 20 minutes to sleep, 5 to blank.
struct ReportRig : ModuleRig {
  explicit ReportRig(std::optional<size_t> maxMessageSize = std::nullopt)
      : ModuleRig(maxMessageSize) {
    const std::string dir = config.path() + "/glib-2.0/settings";
    ::mkdir((config.path() + "/glib-2.0").c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/keyfile") << "[org/gnome/settings-daemon/plugins/power]\n"
                                       "sleep-inactive-ac-timeout=1200\n"
                                       "sleep-inactive-ac-type='suspend'\n"
                                       "[org/gnome/desktop/session]\nidle-delay=uint32 300\n";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + config.path() + "/none").c_str(), 1);
  }

  struct Poll {
    PlistDictionary userInfo;
    std::vector<Row> rows;
    std::vector<std::string> log;
  };

  // Runs the module with `script` as its report (nothing: the bundle's Lumox.rb as it is; or
  // `argv` in place of the bundle's executable) and gives the first poll's notification, the
  // rows of its archive and the log up to the kill.
  Poll firstPoll(const std::optional<std::string>& script, std::chrono::seconds wait = 8s,
                 std::vector<std::string> argv = {}) {
    if (script) bundle.writeResource("Lumox.rb", *script);
    if (argv.empty()) argv.push_back(bundle.executable());
    const auto started = Clock::now();
    auto module = start(argv);
    Poll poll;
    if (!waitForCount(kData, 1, wait)) {
      ADD_FAILURE() << "no data notification";
      return poll;
    }
    // The poll is over and its child reaped. (A poll that took longer than the interval has
    // already been followed by the next one, whose child may be running or just ended.)
    if (Clock::now() - started < 4s) {
      EXPECT_EQ(childrenOf(module->pid()), std::vector<pid_t>{});
    }
    observer.post("qelo.LumoxKill");
    EXPECT_EQ(module->waitExit(3s), 0);
    poll.userInfo = *observer.named(kData).front().userInfo;
    poll.log = logMessages(logPath());
    if (const auto* data = poll.userInfo.find("data")) poll.rows = rowsOf(*data);
    return poll;
  }

  static std::vector<Row> rowsOf(const PlistValue& data) {
    const auto& bytes = *data.as<platform::PlistData>();
    std::string whyNot;
    const auto archive = platform::unarchiveObject(std::string(bytes.begin(), bytes.end()), whyNot);
    EXPECT_TRUE(archive) << whyNot;
    std::vector<Row> rows;
    for (const auto& record : archive ? *archive->as<ObjectArray>() : ObjectArray{}) {
      const auto* msg = record.find("msg")->as<AttributedString>();
      const auto& runs = msg->runs();
      size_t bold = 0;
      if (!runs.empty() && runs[0].font) {
        EXPECT_EQ(*runs[0].font, platform::Font::boldSystemFont(18.0));
        bold = runs[0].length;
      }
      rows.push_back(Row{msg->string(), bold, *record.find("iconRAW")->as<std::string>()});
    }
    return rows;
  }

  TempDir config;
};

// Every key of a poll in which the script ran, but "data", with the values a report implies.
PlistDictionary complete(bool systemFlag, bool displayFlag, const std::string& output,
                         size_t rows) {
  PlistDictionary d;
  d.set("iMacLblColor", systemFlag);
  d.set("displayLblColor", displayFlag);
  d.set("height", static_cast<int32_t>(rows * 35 + 1));
  d.set("systemSleep", "20 Min.");
  d.set("displaySleep", "5 Min.");
  d.set("output", output);
  return d;
}

PlistDictionary withoutData(PlistDictionary d) {
  EXPECT_TRUE(d.remove("data"));
  return d;
}

bool logged(const ReportRig::Poll& poll, const std::string& line) {
  return std::find(poll.log.begin(), poll.log.end(), line) != poll.log.end();
}

TEST(ReportTest, TheFiveLineReportGivesTwoRowsBothFlagsAndEveryKey) {
  const auto poll = ReportRig().firstPoll(
      "print \"head\\n___\\nAppA <- prevents Sleep.\\nAppB <- prevents Display "
      "Sleep.\\n___\\n\"\n");
  EXPECT_EQ(withoutData(poll.userInfo),
            complete(true, true, "\rAppA <- prevents Sleep\rAppB <- prevents Display Sleep", 2));
  EXPECT_EQ(poll.rows, (std::vector<Row>{{u"AppA <- prevents Sleep", 5, "AppA"},
                                         {u"AppB <- prevents Display Sleep", 5, "AppB"}}));
  // The poll's log, in order; the trimming logs the units it looks at.
  const std::vector<std::string> start{"Fire Timer---------------", "Creating Task", "Parsing.."};
  ASSERT_GE(poll.log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(poll.log.begin(), poll.log.begin() + 3), start);
  EXPECT_EQ(std::count(poll.log.begin(), poll.log.end(), ""), 1);
}

TEST(ReportTest, OutputsThatHoldNoReportGiveTheEmptyReportWithTheTimers) {
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"empty", ""},
      {"no section marker", "print \"AppA <- prevents Sleep.\\n\"\n"},
      {"only the marker", "print \"___\"\n"},
      {"invalid byte", "print \"___\\nA\\xFF <- prevents Sleep.\\n___\\n\"\n"},
      {"overlong form", "print \"___\\nA\\xC0\\xAF <- prevents Sleep.\\n___\\n\"\n"},
      {"encoded surrogate", "print \"___\\nA\\xED\\xA0\\x80 <- prevents Sleep.\\n___\\n\"\n"},
      {"phrases outside the section",
       "print \"prevents Sleep.\\n___\\n___\\nprevents Display Sleep.\\n\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto poll = ReportRig().firstPoll(c.script);
    EXPECT_EQ(withoutData(poll.userInfo), complete(false, false, "", 0));
    EXPECT_EQ(poll.rows, std::vector<Row>{});
    EXPECT_TRUE(poll.userInfo.find("data"));
    EXPECT_TRUE(logged(poll, "Parsing.."));
  }
}

TEST(ReportTest, EdgeEntriesKeepTheirTextBoldRangeAndName) {
  const auto poll = ReportRig().firstPoll(
      "$stdout.binmode\n"
      "print \"___\\nA\\0B <- prevents Sleep.\\n\\u{1F600}App <- prevents Display Sleep.\\n\"\n"
      "print \"<- nameless.\\nApp <1.\\ncom.example <- prevents Sleep.\\nno row here.\\n\"\n"
      "print \"AppC\\n<- prevents Sleep.\\nx <- y.prevents Display Sleep\\n\"\n");
  // NUL cannot travel on the bus: it arrives as U+FFFD, in the output as in the archive.
  EXPECT_EQ(withoutData(poll.userInfo),
            complete(true, true,
                     "\rA\xEF\xBF\xBD"
                     "B <- prevents Sleep\r\xF0\x9F\x98\x80"
                     "App <- prevents Display Sleep\r<- nameless\rApp <1\rcom\rexample <- "
                     "prevents Sleep\rno row here\rAppC<- prevents Sleep\rx <- y",
                     7));
  EXPECT_EQ(poll.rows, (std::vector<Row>{{u"A\uFFFDB <- prevents Sleep", 4,
                                          "A\xEF\xBF\xBD"
                                          "B"},
                                         {u"\U0001F600App <- prevents Display Sleep", 6,
                                          "\xF0\x9F\x98\x80"
                                          "App"},
                                         {u"<- nameless", 0, ""},
                                         {u"App <1", 4, "App <1"},
                                         {u"example <- prevents Sleep", 8, "example"},
                                         {u"AppC<- prevents Sleep", 4, "AppC"},
                                         {u"x <- y", 2, "x"}}));
}

TEST(ReportTest, ASectionWithoutFullStopsHasNoEntriesButTheDisplayFlag) {
  const auto poll = ReportRig().firstPoll("print \"___\\nx <- prevents Display Sleep\\n___\\n\"\n");
  EXPECT_EQ(withoutData(poll.userInfo), complete(false, true, "", 0));
}

TEST(ReportTest, AScriptThatFailsAtOnceLogsItsErrorTextBeforeParsing) {
  const auto poll = ReportRig().firstPoll("$stderr.puts \"boom: no report today\"\nexit 3\n");
  EXPECT_EQ(withoutData(poll.userInfo), complete(false, false, "", 0));
  const std::vector<std::string> expected{"Fire Timer---------------", "Creating Task",
                                          "boom: no report today", "Parsing..", ""};
  EXPECT_EQ(poll.log, expected);
}

TEST(ReportTest, ADirectoryInThePlaceOfTheScriptIsRunAndTheInterpretersErrorLogged) {
  ReportRig rig;
  rig.bundle.removeResource("Lumox.rb");
  ASSERT_EQ(::mkdir(rig.bundle.resource("Lumox.rb").c_str(), 0700), 0);
  const auto poll = rig.firstPoll(std::nullopt);
  EXPECT_EQ(withoutData(poll.userInfo), complete(false, false, "", 0));
  const auto error = std::find_if(poll.log.begin(), poll.log.end(), [](const std::string& line) {
    return line.find("Is a directory") != std::string::npos;
  });
  ASSERT_NE(error, poll.log.end());
  EXPECT_EQ(*(error + 1), "Parsing..");
}

// The rows of a notification that carries only the first of `total` rows, each named
// `name(i)`: in order, the same in the archive and the output, flagged, within 16 MiB.
void expectFirstRowsOnly(const ReportRig::Poll& poll, size_t total,
                         const std::function<std::string(size_t)>& name) {
  const size_t kept = poll.rows.size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, total);
  EXPECT_EQ(poll.rows.front().icon, name(0));
  EXPECT_EQ(poll.rows.back().icon, name(kept - 1));
  EXPECT_EQ(*poll.userInfo.find("height"), PlistValue(static_cast<int32_t>(kept * 35 + 1)));
  EXPECT_EQ(*poll.userInfo.find("rowsLeftOut"), PlistValue(true));
  const std::string& output = *poll.userInfo.find("output")->as<std::string>();
  EXPECT_EQ(static_cast<size_t>(std::count(output.begin(), output.end(), '\r')), kept);
  EXPECT_TRUE(output.substr(output.rfind('\r') + 1).starts_with(name(kept - 1)));
  EXPECT_LE(output.size() + poll.userInfo.find("data")->as<platform::PlistData>()->size(),
            size_t{16} << 20);
  EXPECT_TRUE(logged(poll, "Report too large for one notification: it carries the first " +
                               std::to_string(kept) + " of its " + std::to_string(total) +
                               " rows"));
}

TEST(ReportTest, AReportTooLargeForOneMessageKeepsItsFirstRowsAndTheModuleOnTheBus) {
  // Sent whole, each would pass the 32 MiB that dbus-daemon allows a message unless configured
  // otherwise, which costs the sender its connection: 300,000 short rows make an archive of
  // some 70 MB from 1.2 MB of output; 4,100 rows of 4 KiB reasons pass the output's bound of
  // 16 MiB, and the rows read before it would make some 33 MB.
  const std::string reason(4096, 'r');
  const struct {
    const char* name;
    std::string script;
    size_t rows;  // of the report, or read before its bound
    std::function<std::string(size_t)> rowName;
    bool systemFlag;
    bool alsoOnTheSessionBus;  // next to a bus of dbus-daemon's default limit
  } cases[] = {
      {"300,000 short rows", "print \"___\\n\" + \"a<b.\" * 300_000 + \"\\n___\\n\"\n", 300'000,
       [](size_t) { return std::string("a<b"); }, false, false},
      {"4,100 rows of 4 KiB",
       "print \"___\\n\"\n4100.times { |i| print \"App#{i} <- prevents Sleep (" + reason +
           ").\\n\" }\nprint \"___\\n\"\n",
       (size_t{16} << 20) / ("App1000 <- prevents Sleep (" + reason + ").\n").size(),
       [](size_t i) { return "App" + std::to_string(i); }, true, true},
  };
  for (const auto& c : cases) {
    for (const std::optional<size_t> limit :
         {std::optional<size_t>(32u << 20), std::optional<size_t>()}) {
      if (!limit && !c.alsoOnTheSessionBus) continue;
      SCOPED_TRACE(std::string(c.name) +
                   (limit ? ", a bus of 32 MiB messages" : ", the session bus's own limit"));
      ReportRig rig(limit);
      rig.bundle.writeResource("Lumox.rb", c.script);
      auto module = rig.start(rig.bundle);
      // The second poll comes only from a module that kept its connection.
      ASSERT_TRUE(rig.waitForCount(kData, 2, 180s));
      rig.observer.post("qelo.LumoxKill");
      EXPECT_EQ(module->waitExit(10s), 0);
      ReportRig::Poll poll;
      poll.userInfo = *rig.observer.named(kData).front().userInfo;
      poll.log = logMessages(rig.logPath());
      poll.rows = ReportRig::rowsOf(*poll.userInfo.find("data"));
      EXPECT_EQ(*poll.userInfo.find("iMacLblColor"), PlistValue(c.systemFlag));
      expectFirstRowsOnly(poll, c.rows, c.rowName);
    }
  }
}

TEST(ReportTest, HugeAndEndlessOutputsEndAtTheirBoundWithOneLine) {
  const struct {
    const char* name;
    std::string script;
    std::string line;
    std::chrono::seconds wait;
  } cases[] = {
      {"a flood on standard error", "$stderr.write(\"e\" * 20_000_000)\nsleep 60\n",
       "Report script ended: its standard error passed 16 MiB", 8s},
      {"output never closed", "print \"___\\nA <- prevents Sleep.\"\n$stdout.flush\nsleep 60\n",
       "Report script ended: its output did not close within 10 seconds", 16s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto poll = ReportRig().firstPoll(c.script, c.wait);
    EXPECT_EQ(withoutData(poll.userInfo), complete(false, false, "", 0));
    EXPECT_TRUE(logged(poll, c.line));
    EXPECT_TRUE(logged(poll, "Parsing.."));
  }
}

TEST(ReportTest, OutputPastItsBoundKeepsTheWholeEntriesReadBeforeIt) {
  // 100 MB in entries of 1 MB: sixteen whole entries come before the bound, and the flags and
  // rows they give are no less true for the rest being cut off.
  const auto poll = ReportRig().firstPoll(
      "$stdout.write(\"___\\n\")\n"
      "100.times { |i| $stdout.write(\"App#{i} <- prevents Display Sleep (\" + \"r\" * 1_000_000 "
      "+ \").\\n\") }\n",
      30s);
  EXPECT_TRUE(logged(poll, "Report script ended: its standard output passed 16 MiB"));
  EXPECT_TRUE(logged(poll,
                     "Rows left out: the report keeps the 16 rows read before its output "
                     "passed 16 MiB"));
  EXPECT_EQ(*poll.userInfo.find("displayLblColor"), PlistValue(true));
  EXPECT_EQ(*poll.userInfo.find("iMacLblColor"), PlistValue(false));
  EXPECT_EQ(*poll.userInfo.find("rowsLeftOut"), PlistValue(true));
  // Sixteen rows of 1 MB, in the output and the archive, make more than one notification
  // carries: the first of them go.
  ASSERT_FALSE(poll.rows.empty());
  EXPECT_EQ(poll.rows.front().icon, "App0");
  EXPECT_LT(poll.rows.size(), 16u);
}

TEST(ReportTest, AMillionUnitEntryAndTwentyThousandEntriesArriveWhole) {
  auto poll = ReportRig().firstPoll(
      "print \"___\\n\" + \"A\" * 1_000_000 + \" <- prevents Sleep.\\n\"\n"
      "20_000.times { |i| print \"App#{i} <- prevents Display Sleep.\\n\" }\n",
      90s);  // the trimming logs over a million lines on the way
  ASSERT_EQ(poll.rows.size(), 20'001u);
  EXPECT_EQ(poll.rows[0].text.size(), 1'000'018u);
  EXPECT_EQ(poll.rows[0].bold, 1'000'001u);
  EXPECT_EQ(poll.rows[0].icon, std::string(1'000'000, 'A'));
  EXPECT_EQ(poll.rows[20'000], (Row{u"App19999 <- prevents Display Sleep", 9, "App19999"}));
  EXPECT_EQ(*poll.userInfo.find("height")->as<int32_t>(), 700'036);
  EXPECT_FALSE(poll.userInfo.contains("rowsLeftOut"));
  std::string output = "\r" + std::string(1'000'000, 'A') + " <- prevents Sleep";
  for (int i = 0; i < 20'000; ++i) {
    output += "\rApp" + std::to_string(i) + " <- prevents Display Sleep";
  }
  EXPECT_TRUE(*poll.userInfo.find("output") == PlistValue(output));
}

TEST(ReportTest, PollsAfterPollsLeaveNoChildAndNoDescriptorBehind) {
  ReportRig rig;
  auto& bundle = rig.bundle;
  auto& observer = rig.observer;
  bundle.writeResource("Lumox.rb", "print \"___\\nA <- prevents Sleep.\\n\"\n$stderr.puts \"x\"\n");
  auto module = rig.start(bundle);
  ASSERT_TRUE(rig.waitForCount(kData, 1, 8s));
  const size_t descriptors = openDescriptors(module->pid());
  ASSERT_TRUE(rig.waitForCount(kData, 3, 14s));
  EXPECT_EQ(openDescriptors(module->pid()), descriptors);
  EXPECT_EQ(childrenOf(module->pid()), std::vector<pid_t>{});
  for (const auto& poll : observer.named(kData)) {
    EXPECT_EQ(*poll.userInfo->find("output"), PlistValue("\rA <- prevents Sleep"));
  }
  observer.post("qelo.LumoxKill");
  EXPECT_EQ(module->waitExit(3s), 0);
}

TEST(ReportTest, AnInterpreterThatCannotStartLeavesThePreliminaryKeys) {
  // /usr/bin/ruby hidden behind a file that cannot be run, in a mount namespace of its own.
  if (std::system("unshare --mount --propagation private mount --bind /dev/null /usr/bin/ruby "
                  ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace for this user";
  }
  ReportRig rig;
  const auto poll = rig.firstPoll(
      "print 1", 8s,
      {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
       "mount --bind /dev/null /usr/bin/ruby && exec \"$0\"", rig.bundle.executable()});
  PlistDictionary preliminary;
  preliminary.set("iMacLblColor", false);
  preliminary.set("displayLblColor", false);
  preliminary.set("height", int32_t{1});
  EXPECT_EQ(poll.userInfo, preliminary);
  const std::vector<std::string> expected{
      "Fire Timer---------------", "Creating Task",
      "Cannot run the report script: cannot start /usr/bin/ruby: Permission denied", ""};
  EXPECT_EQ(poll.log, expected);
}

}  // namespace
}  // namespace e2e
