// lumox-host's one command line for all its modes, and both programs run with wrong ones.
#include "host/command_line.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include "platform/base/command_line.h"

namespace host {
namespace {

// The parser is handed the time instead of reading a clock, so a relative option gives one exact
// number: --since 7d from here is 1'800'000'000 - 604'800 = 1'799'395'200.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;

using Words = std::vector<std::string>;

// Each row pairs the words with the whole Command wanted, so both the mode chosen and every field
// of its options are compared. An option's value may follow as the next word or after an equals
// sign, and the mode's own option may come after the options that belong to it.
TEST(HostCommandLine, EachModeReadsItsOwnOptionsInEitherForm) {
  const ViewOptions model{View::Model, "", "/opt/Lumox.app"};
  // 2h is 7200 seconds. Of the two --display words in the rows that want this, the one before --
  // sets the flag, and the one after it stays among the command's words untouched.
  const keepawake::Options make{7200, true, false, false, false, {"make", "--display", "-j5"}};
  // Without --until the span ends at the given now.
  const HistoryOptions week{kNow - 7 * kDay, kNow, true, {}};
  const HistoryOptions chart{kNow - 3600, kNow, false, "c.svg"};
  const std::pair<Words, Command> cases[] = {
      {{}, ViewOptions{}},
      {{"--waybar"}, ViewOptions{View::Waybar, "", {}}},
      {{"--textfile", "m.prom"}, ViewOptions{View::Textfile, "m.prom", {}}},
      {{"--textfile=m.prom"}, ViewOptions{View::Textfile, "m.prom", {}}},
      {{"--model", "--bundle", "/opt/Lumox.app"}, model},
      {{"--bundle=/opt/Lumox.app", "--model"}, model},
      {{"--keep-awake", "--display", "2h", "--", "make", "--display", "-j5"}, make},
      {{"--display", "--keep-awake", "2h", "--", "make", "--display", "-j5"}, make},
      {{"--keep-awake", "--toggle"}, keepawake::Options{{}, false, true, false, false, {}}},
      {{"--record"}, RecordOptions{}},
      {{"--record", "--keep-days", "7"}, RecordOptions{7}},
      {{"--record", "--keep-days=7"}, RecordOptions{7}},
      {{"--record", "--notify-after", "1h30m"}, RecordOptions{history::kDefaultKeepDays, 5400}},
      {{"--history"}, HistoryOptions{kNow - kDay, kNow, false, {}}},
      {{"--history", "--since", "7d", "--json"}, week},
      {{"--history", "--since=7d", "--json"}, week},
      {{"--json", "--since=7d", "--history"}, week},  // --json beside --history is its own
      {{"--history-chart", "c.svg", "--since", "1h", "--until", "now"}, chart},
      {{"--history-chart=c.svg", "--since=1h", "--until=now"}, chart},
      {{"--version"}, Version{}},
  };
  for (const auto& [words, want] : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Command got = parseCommandLine(words, kNow);
    // ADD_FAILURE does not end the test, so a refused row shows the parser's own message and then
    // the mismatch below.
    if (const auto* wrong = std::get_if<UsageError>(&got)) ADD_FAILURE() << wrong->message;
    EXPECT_EQ(got, want);
  }
}

// Messages are compared to the letter, so a change of wording in the parser has to be made here
// too.
TEST(HostCommandLine, SaysWhatIsWrong) {
  // --hi is the start of two options and is refused, while --history, itself the start of
  // --history-chart, is taken as the full name it is. A duration needs its unit: 30 is refused
  // where 1h30m is read as 5400 seconds. -5m after --keep-awake is judged as a duration, not as an
  // unknown option.
  const std::pair<Words, std::string> cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--hi"}, "ambiguous option --hi: --history or --history-chart"},
      {{"--textfile"}, "--textfile needs a file"},
      {{"--history-chart"}, "--history-chart needs a FILE.svg"},
      {{"--log=yes"}, "--log takes no argument"},
      {{"--log", "--json"}, "choose one of --log, --json"},
      {{"--history", "--keep-awake"}, "choose one of --history, --keep-awake"},
      {{"--history", "--history-chart", "c.svg"}, "choose one of --history, --history-chart"},
      {{"--since", "7d"}, "--since goes with --history or --history-chart"},
      {{"--record", "--display"}, "--display goes with --keep-awake"},
      {{"--bundle", "/opt/Lumox.app"}, "--bundle goes with --model"},
      {{"--history-chart", "c.svg", "--json"}, "--json goes with --history"},
      {{"--history", "yesterday"}, "unexpected argument yesterday"},
      {{"--log", "--", "ls"}, "unexpected argument ls"},
      {{"--history", "--since", "soon"},
       "--since takes 24h, 7d, yesterday, today or a local date and time (2026-12-18 23:00), "
       "not soon"},
      {{"--history", "--since", "1h", "--until", "2h"}, "--until must come after --since"},
      {{"--record", "--keep-days", "0"}, "--keep-days needs a number of days from 1 to 36500"},
      {{"--record", "--notify-after", "30"},
       "--notify-after needs a duration from 1s to 7d (90s, 30m, 1h30m), not 30"},
      {{"--record", "--notify-after=8d"},
       "--notify-after needs a duration from 1s to 7d (90s, 30m, 1h30m), not 8d"},
      {{"--keep-awake", "-5m"}, "a duration must be more than zero: -5m"},
      {{"--keep-awake", "2h", "3h"}, "one duration only: 3h"},
      {{"--keep-awake", "--"}, "a command must follow --"},
      {{"--keep-awake", "--toggle", "--", "true"}, "--toggle takes no command"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    EXPECT_EQ(parseCommandLine(words, kNow), Command(UsageError{message}));
  }
}

// Text stands in for a null pointer when the parse gives something other than help, so a caller's
// comparison fails readably instead of crashing.
std::string helpOf(const Words& words) {
  const Command got = parseCommandLine(words, kNow);
  const auto* help = std::get_if<Help>(&got);
  return help ? help->text : "(no help)";
}

TEST(HostCommandLine, EachModeHasAHelpOfItsOwn) {
  const std::string whole = helpOf({"--help"});
  EXPECT_EQ(helpOf({"-h"}), whole);
  EXPECT_EQ(whole.rfind("usage: lumox-host [--log | --json", 0), 0u) << whole;
  struct Case {
    Words words;
    std::string start;   // its usage
    std::string absent;  // another mode's
  };
  // A mode's help must begin with its own usage and leave out an option of another mode.
  // --history-chart shares the help of --history, and --waybar that of the plain views.
  const Case modes[] = {
      {{"--keep-awake", "--help"}, "usage: lumox-host --keep-awake [DURATION]", "--record"},
      {{"--record", "--help"},
       "usage: lumox-host --record [--keep-days N] [--notify-after DURATION]\n",
       "--history"},
      {{"--history", "--help"}, "usage: lumox-host --history [--since WHEN]", "--keep-awake"},
      {{"--history-chart", "c.svg", "--help"}, "usage: lumox-host --history [", "--waybar"},
      {{"--waybar", "--help"}, "usage: lumox-host [--log | --json", "--history"},
      // The help comes before what is wrong with the rest.
      {{"--history", "--since", "soon", "--display", "--help"},
       "usage: lumox-host --history [",
       "--keep-awake"},
  };
  for (const auto& [words, start, absent] : modes) {
    SCOPED_TRACE(testing::PrintToString(words));
    const std::string help = helpOf(words);
    EXPECT_EQ(help.rfind(start, 0), 0u) << help;
    EXPECT_EQ(help.find(absent), std::string::npos) << help;
    // substr(7) drops "usage: ", because in the whole help a mode's usage need not stand right
    // after that word.
    EXPECT_NE(whole.find(start.substr(7)), std::string::npos);
  }
  // Without --help these two modes would be refused with "choose one of"; with it there is no
  // single mode to explain, so the whole text is given.
  EXPECT_EQ(helpOf({"--log", "--history", "--help"}), whole);  // two modes: every mode's
}

struct Ran {
  int status;
  std::string out, err;
};

// Runs a program to its end and gathers what it wrote and how it ended. A program that cannot be
// started fails the test and gives status -1, which no real exit gives.
Ran run(const std::string& program, const Words& words) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> pointers;
  // Pointers are taken only once argv is complete: a vector that grows moves its strings, and the
  // pointers into them would dangle.
  for (std::string& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  // No search flag is set, so the program must be given by its path. On failure GLib fills in the
  // error and no output, which is why that branch frees the error alone.
  if (!g_spawn_sync(nullptr, pointers.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                    &err, &wait, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {-1, "", ""};
  }
  // An exit keeps its own status, and a death by signal becomes 128 plus the signal, as in a
  // shell: signal 11 gives 139. The two outputs are copied into strings here, before they are
  // freed.
  Ran done{WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait), out, err};
  g_free(out);
  g_free(err);
  return done;
}

TEST(HostCommandLine, BothProgramsSayAWrongCommandLineInOneFormWithStatus2) {
  const std::pair<std::string, Words> cases[] = {
      {LUMOX_HOST_BINARY, {"--frobnicate"}},
      {LUMOX_HOST_BINARY, {"--history", "--since=soon"}},
      {LUMOX_HOST_BINARY, {"--keep-awake", "8d"}},
      {LUMOX_HOST_BINARY, {"--record", "--keep-days"}},
      {LUMOX_HOST_BINARY, {"--log", "--json"}},
      {LUMOX_TRAY_BINARY, {"--frobnicate"}},
      {LUMOX_TRAY_BINARY, {"--bundle"}},
  };
  for (const auto& [program, words] : cases) {
    SCOPED_TRACE(program + " " + testing::PrintToString(words));
    const Ran done = run(program, words);
    // The name expected in the message is the last part of the path. For a path without a slash,
    // npos + 1 wraps to 0 and the whole text is the name.
    const std::string name = program.substr(program.rfind('/') + 1);
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err.rfind(name + ": ", 0), 0u) << done.err;
    const std::string end = " (see " + name + " --help)\n";
    // The size is tested first because the subtraction is unsigned: for an output shorter than the
    // ending it would wrap, and compare would throw.
    EXPECT_TRUE(done.err.size() > end.size() &&
                done.err.compare(done.err.size() - end.size(), end.size(), end) == 0)
        << done.err;
    // The ending already holds one newline, so a count of one means that the whole complaint is a
    // single line.
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
  }
  // Ties the program's output to the parser's message. The program is not given kNow, but the
  // message for "soon" holds no time, so both texts can be equal.
  const auto parsed = parseCommandLine({"--history", "--since=soon"}, kNow);
  EXPECT_EQ(run(LUMOX_HOST_BINARY, {"--history", "--since=soon"}).err,
            platform::usageErrorText("lumox-host", std::get<UsageError>(parsed).message));
}

// Help that was asked for is a success: it goes to standard output with status 0, where a wrong
// command line writes to standard error with status 2.
TEST(HostCommandLine, TheProgramPrintsTheHelpItReads) {
  for (const Words& words :
       {Words{"--help"}, Words{"--history", "--help"}, Words{"--record", "-h"}}) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Ran done = run(LUMOX_HOST_BINARY, words);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, helpOf(words));
    EXPECT_EQ(done.err, "");
  }
}

}  // namespace
}  // namespace host
