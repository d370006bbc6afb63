// A command line of long options, read by glibc's getopt_long: "--name value" and "--name=value"
// alike, unambiguous abbreviations ("--hist" for "--history"), "--" ending the options. The
// words that are no option keep their order and nothing is permuted, so that a command after
// "--" reaches whoever runs it untouched. Every wrong command line is said in one form.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// One option a program takes.
struct Option {
  Option(std::string longName, std::string argumentIs = "", char shortForm = 0)
      : name(std::move(longName)), argument(std::move(argumentIs)), letter(shortForm) {}

  std::string name;      // without its dashes: "since"
  std::string argument;  // what its argument is, for "--textfile needs a file"; empty: none
  char letter;           // a short form ('h' for -h), or none
};

struct GivenOption {
  std::string name;
  std::optional<std::string> argument;

  bool operator==(const GivenOption&) const = default;
};

struct ParsedArguments {
  std::vector<GivenOption> options;  // in their order, each under its full name
  std::vector<std::string> words;    // the words before any "--" that are no option, in order
  std::optional<std::vector<std::string>> command;  // the words after "--", where it was given

  bool has(const std::string& name) const;
  // The argument of the last of `name` given, as getopt's convention has it.
  std::optional<std::string> argumentOf(const std::string& name) const;
};

// `words` (argv without the program) read against `options`, or the message that tells what is
// wrong: an unknown or ambiguous option, a missing argument, an argument to an option that
// takes none. A word of a dash and a digit ("-5m") is a word, not options: no option is a digit.
std::variant<ParsedArguments, std::string> readArguments(const std::vector<std::string>& words,
                                                         const std::vector<Option>& options);

// The text of a wrong command line, "PROGRAM: MESSAGE (see PROGRAM --help)", as it is said on
// standard error.
std::string usageErrorText(const std::string& program, const std::string& message);

// Says it on standard error, and gives the status of a wrong command line: 2.
int usageError(const std::string& program, const std::string& message);

}  // namespace platform
