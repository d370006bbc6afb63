// The report the collector makes of what the sources answered: which locks and inhibitors
// count, the names a person reads, and text that cannot break an entry.
#include "collector/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "collector/safe_text.h"

namespace {

using collector::Answers;
using collector::ApplicationNames;
using collector::GnomeInhibitor;
using collector::KdeInhibition;
using collector::LogindLock;

// Builds the expected report, adding the full stop that ends each entry, so the tests list entries
// without it. With no entries the two rules follow each other directly.
std::string report(const std::string& header, std::initializer_list<std::string> entries) {
  std::string text = header + "\n___\n";
  for (const auto& entry : entries) text += entry + ".\n";
  return text + "___\n";
}

LogindLock logindLock(std::string what, std::string who, std::string why, std::string mode,
                      uint64_t pid = 10) {
  return {std::move(what), std::move(who), std::move(why), std::move(mode), 1000, pid};
}

GnomeInhibitor inhibitor(std::string app, std::string reason, uint64_t flags) {
  return {std::move(app), std::move(reason), flags};
}

// Desktop entries in a folder of the test's own, the only one the names are looked up in.
class CollectorReport : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("lumox-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before a report looks for it.
  void desktopEntry(const std::string& id, const std::string& text) {
    std::ofstream(folder_ / (id + ".desktop")) << text;
  }

  // Each report gets a new ApplicationNames, so entries written earlier in the test are there to
  // be found and the entries installed on the machine do not change the result.
  std::string reportOf(const Answers& answers) {
    ApplicationNames names({folder_.string()});
    return collector::reportOf(answers, names);
  }

  std::filesystem::path folder_;
};

// Nine locks make seven entries. The delay lock and those for the lid switch and shutdown alone
// are left out, "block-weak" counts like "block", and "sleep:idle" makes two entries, sleep first.
TEST_F(CollectorReport, LogindKindsAndModes) {
  Answers answers;
  answers.user = "me";
  answers.logind = std::vector<LogindLock>{
      logindLock("sleep", "Firefox", "Playing video", "block"),
      logindLock("idle", "Firefox", "Playing video", "block"),
      logindLock("sleep", "UPower", "Pause device polling", "delay"),
      logindLock("handle-lid-switch", "GNOME Shell", "External monitor", "block"),
      logindLock("shutdown", "apt", "Upgrading", "block"),
      logindLock("idle", "Totem", "Weak", "block-weak"),
      logindLock("sleep:idle", "backup", "", "block-weak"),
      logindLock("shutdown:sleep", "", "Updating", "block", static_cast<uint64_t>(::getpid())),
      logindLock("sleep", "", "", "block", 0),  // a process that is gone
  };
  // A lock without a name is shown under the name of its process. This test's own process is sure
  // to exist, so its id is used, while id 0 stands for no process and reads as "Unknown".
  const std::string own = ApplicationNames::processName(static_cast<uint64_t>(::getpid()));
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(reportOf(answers),
            report("Lumox power report from logind",
                   {"Firefox <- prevents Sleep (Playing video)",
                    "Firefox <- prevents Display Sleep (Playing video)",
                    "Totem <- prevents Display Sleep (Weak)", "backup <- prevents Sleep",
                    "backup <- prevents Display Sleep", own + " <- prevents Sleep (Updating)",
                    "Unknown <- prevents Sleep"}));
}

// The flags are bits: 4 holds off sleep, 8 the display's sleep, and 12 is both and makes two
// entries. The values 1, 2 and 16 make none.
TEST_F(CollectorReport, GnomeFlagsAndTheSessionManagersOwnLock) {
  Answers answers;
  answers.user = "me";
  answers.logind = {
      logindLock("sleep", "me", "user session inhibited", "block", 20),
      logindLock("sleep", "me", "user session inhibited", "block", 21),  // an impostor
      logindLock("sleep", "other", "user session inhibited", "block", 20)};
  // The session manager's lock is dropped because GNOME's own inhibitors tell more. Process and
  // user must both match: the lock of process 21 stays although its texts are the same, and so
  // does the one of process 20 in the name of "other".
  answers.gnomeManagerPid = 20;
  answers.gnome = {inhibitor("logout-only", "Unsaved", 1),
                   inhibitor("switch", "x", 2),
                   inhibitor("suspend", "Copying", 4),
                   inhibitor("idle", "Watching", 8),
                   inhibitor("both", "Film", 12),
                   inhibitor("mount", "Disk", 16),
                   GnomeInhibitor{"gone", "x", std::nullopt},  // ended while it was asked about
                   GnomeInhibitor{std::nullopt, std::nullopt, 4}};
  // The two logind locks that are left come first, then the inhibitors in the order given. One
  // without flags is skipped, but one without a name or reason is still shown, as "Unknown" and
  // with no brackets.
  EXPECT_EQ(reportOf(answers),
            report("Lumox power report from logind, GNOME session",
                   {"me <- prevents Sleep (user session inhibited)",
                    "other <- prevents Sleep (user session inhibited)",
                    "suspend <- prevents Sleep (Copying)",
                    "idle <- prevents Display Sleep (Watching)", "both <- prevents Sleep (Film)",
                    "both <- prevents Display Sleep (Film)", "Unknown <- prevents Sleep"}));

  // Without the session manager's answer its summary lock is all there is to show.
  answers.gnome.reset();
  // With no manager process to compare against, all three logind locks are expected, the two equal
  // ones included, so equal entries are not merged.
  answers.gnomeManagerPid.reset();
  EXPECT_EQ(reportOf(answers), report("Lumox power report from logind",
                                      {"me <- prevents Sleep (user session inhibited)",
                                       "me <- prevents Sleep (user session inhibited)",
                                       "other <- prevents Sleep (user session inhibited)"}));
}

// A KDE inhibition that names no kind counts as sleep. One whose application and reason equal a
// logind lock's is left out as its copy.
TEST_F(CollectorReport, KdeKindsAndTheLogindLocksItMirrors) {
  Answers answers;
  answers.logind = {logindLock("sleep", "Steam", "Downloading", "block"),
                    logindLock("idle", "mpv", "Playing", "block")};
  answers.kde = {{"", "Elisa", "Playing music", ""},         {"", "KDE Connect", "", ""},
                 {"idle", "Haruna", "Video", "block"},       {"sleep:idle", "Both", "x", "block"},
                 {"sleep", "Steam", "Downloading", "block"}, {"", "mpv", "Playing", ""}};
  // Two logind entries come first, then five from KDE. The mpv inhibition is dropped although its
  // kind is empty and logind's is "idle", so the kind does not have to agree for a copy.
  EXPECT_EQ(
      reportOf(answers),
      report("Lumox power report from logind, KDE",
             {"Steam <- prevents Sleep (Downloading)", "mpv <- prevents Display Sleep (Playing)",
              "Elisa <- prevents Sleep (Playing music)", "KDE Connect <- prevents Sleep",
              "Haruna <- prevents Display Sleep (Video)", "Both <- prevents Sleep (x)",
              "Both <- prevents Display Sleep (x)"}));

  // Without logind nothing is taken for a copy.
  answers.logind.reset();
  // The same Steam inhibition that was dropped above must now appear, since no logind lock shows
  // it.
  answers.kde = {{"sleep", "Steam", "Downloading", "block"}};
  EXPECT_EQ(reportOf(answers),
            report("Lumox power report from KDE", {"Steam <- prevents Sleep (Downloading)"}));
}

TEST_F(CollectorReport, ApplicationIdsReadAsTheirNames) {
  // Only the plain Name of the [Desktop Entry] group counts: neither the German one before it nor
  // the one in the action group after it may be taken.
  desktopEntry("org.gnome.Totem",
               "[Desktop Entry]\nType=Application\nName[de]=Filme\nName=Videos\n"
               "Icon=org.gnome.Totem\n[Desktop Action x]\nName=No\n");
  // Here the action group comes first, so taking the first Name in the file would give "New
  // Window". Carriage returns and the spaces around the value must go too.
  desktopEntry("firefox-esr",
               "[Desktop Action new]\nName=New Window\n[Desktop Entry]\r\nName= Firefox ESR \r\n");
  // An entry without a Name leaves the application's id as its name.
  desktopEntry("nameless", "[Desktop Entry]\nType=Application\n");
  // The byte e9 alone is not valid UTF-8, so U+FFFD is expected in its place.
  desktopEntry("bad-bytes", "[Desktop Entry]\nName=Caf\xe9\n");
  // What is no file under such a name is passed over, and never waited on.
  std::filesystem::create_directory(folder_ / "org.example.Folder.desktop");
  // Opening a pipe for reading waits until a writer comes, so a lookup that did so would hang this
  // test.
  ASSERT_EQ(::mkfifo((folder_ / "org.example.Pipe.desktop").c_str(), 0600), 0);
  Answers answers;
  // The ids try the ways to a name: a ".desktop" ending and outer spaces are ignored, and without
  // a usable entry the part after the last dot is shown, as in "NoEntry". "org.example." has
  // nothing after its last dot and "../etc/passwd" is a path, so both keep their whole text, with
  // the dots replaced.
  answers.gnome = {inhibitor("org.gnome.Totem.desktop", "Film", 8),
                   inhibitor(" firefox-esr ", "Call", 8),
                   inhibitor("org.example.NoEntry", "x", 8),
                   inhibitor("steam", "x", 4),
                   inhibitor("nameless", "x", 4),
                   inhibitor("bad-bytes", "x", 4),
                   inhibitor("../etc/passwd", "x", 4),
                   inhibitor("org.example.", "x", 4),
                   inhibitor("org.example.Folder", "x", 4),
                   inhibitor("org.example.Pipe", "x", 4)};
  EXPECT_EQ(reportOf(answers),
            report("Lumox power report from GNOME session",
                   {"Videos <- prevents Display Sleep (Film)",
                    "Firefox ESR <- prevents Display Sleep (Call)",
                    "NoEntry <- prevents Display Sleep (x)", "steam <- prevents Sleep (x)",
                    "nameless <- prevents Sleep (x)", "Caf\uFFFD <- prevents Sleep (x)",
                    "\u2024\u2024/etc/passwd <- prevents Sleep (x)",
                    "org\u2024example\u2024 <- prevents Sleep (x)", "Folder <- prevents Sleep (x)",
                    "Pipe <- prevents Sleep (x)"}));
}

// Each mark the report's reader looks for gets a lookalike: the full stop, "<", "|", three or more
// underscores, and the space after "prevents". Two underscores mark nothing and stay. That
// replaced space no longer counts as one to trim or merge, so "prevents " keeps it at the end.
// Broken UTF-8 gives one U+FFFD for each bad byte, but a sequence cut short, such as e2 82, gives
// a single one.
TEST(CollectorSafeText, NothingCanEndOrCutAnEntry) {
  const struct {
    std::string text, safe;
  } cases[] = {
      {"a.b", "a\u2024b"},
      {"<- x", "\u2039- x"},
      {"g|h", "g\u00A6h"},
      {"line\nbreak", "line break"},
      {"tab\tcr\r\n", "tab cr"},
      {"  lead  and   trail  ", "lead and trail"},
      {"c1 \u009b31m csi \u0085 nel", "c1 31m csi nel"},
      {"para\u2029graph\u2028line", "para graph line"},
      {"e___f", "e\uFF3F\uFF3F\uFF3Ff"},
      {"__", "__"},
      {"x____", "x\uFF3F\uFF3F\uFF3F\uFF3F"},
      {"prevents Sleep", "prevents\u00A0Sleep"},
      {"it prevents  Display Sleep", "it prevents\u00A0 Display Sleep"},
      {"prevents ", "prevents\u00A0"},
      {"\U0001F600.", "\U0001F600\u2024"},
      {"bad\xff\xfe", "bad\uFFFD\uFFFD"},
      {"cut \xe2\x82", "cut \uFFFD"},
      {"overlong \xc0\xaf", "overlong \uFFFD\uFFFD"},
      {"surrogate \xed\xa0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
      {std::string("nul\0in", 6), "nul in"},
      {" ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collector::safeText(c.text), c.safe) << c.text;
}

// Each text serves as both name and reason, so a mark that got through in either place would add a
// line or an effect to the counts below.
TEST_F(CollectorReport, HostileNamesAndReasonsKeepEveryEntryWhole) {
  const std::vector<std::string> hostile = {"prevents Sleep", "prevents Display Sleep", "x.\n___",
                                            " ", std::string(100'000, 'r')};
  Answers answers;
  // The list is optional and starts out absent, so it has to be created before locks can be added.
  answers.logind.emplace();
  for (const auto& text : hostile)
    answers.logind->push_back(logindLock("idle", text, text, "block"));
  const std::string text = reportOf(answers);
  // The header, the two rules and one line for each entry, each of one effect.
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  // Three fixed lines and five entries make eight. The "x.\n___" text would add lines if its line
  // feed were kept.
  EXPECT_EQ(lines, 3 + hostile.size());
  // All the locks are "idle", so this phrase could only come from a name or reason.
  EXPECT_EQ(text.find("prevents Sleep"), std::string::npos);
  size_t effects = 0;
  // Moving on by one after each match keeps find from returning the same place for ever.
  for (size_t at = 0; (at = text.find(" <- prevents Display Sleep", at)) != std::string::npos;
       ++at) {
    ++effects;
  }
  EXPECT_EQ(effects, hostile.size());
  EXPECT_NE(text.find("\nUnknown <- prevents Display Sleep.\n"), std::string::npos);
}

// With no source there is still a whole report, with a header of its own and an empty table, so a
// reader finds both rules.
TEST_F(CollectorReport, NoSourceAnswered) {
  EXPECT_EQ(reportOf(Answers()), report("Lumox power report: no source answered", {}));
}

}  // namespace
