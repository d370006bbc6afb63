#include "platform/base/command_line.h"

#include <getopt.h>

#include <cstdio>

namespace platform {
namespace {

// getopt_long's value for the long option at index i: past every character, so that none is
// taken for a short option.
constexpr int kFirstLong = 256;

bool isNegativeNumber(const char* word) {
  return word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

std::string dashed(const Option& option) {
  return "--" + option.name;
}

// The options whose names begin with what a word of "--" names.
std::vector<const Option*> startingWith(const std::string& word,
                                        const std::vector<Option>& options) {
  const std::string name = word.substr(2, word.find('=') - 2);
  std::vector<const Option*> found;
  for (const Option& option : options) {
    if (option.name.compare(0, name.size(), name) == 0) found.push_back(&option);
  }
  return found;
}

std::string unknownOption(const std::string& word, const std::vector<Option>& options) {
  const std::string given = word.substr(0, word.find('='));
  const auto candidates = startingWith(word, options);
  if (candidates.size() < 2) return "unknown option " + given;
  std::string text = "ambiguous option " + given + ": ";
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) text += i + 1 == candidates.size() ? " or " : ", ";
    text += dashed(*candidates[i]);
  }
  return text;
}

// What getopt_long returned or reported for `value`: the option it stands for, or none.
const Option* optionOf(int value, const std::vector<Option>& options) {
  if (value >= kFirstLong && value - kFirstLong < static_cast<int>(options.size())) {
    return &options[value - kFirstLong];
  }
  for (const Option& option : options) {
    if (option.letter != 0 && option.letter == value) return &option;
  }
  return nullptr;
}

}  // namespace

bool ParsedArguments::has(const std::string& name) const {
  for (const GivenOption& option : options) {
    if (option.name == name) return true;
  }
  return false;
}

std::optional<std::string> ParsedArguments::argumentOf(const std::string& name) const {
  std::optional<std::string> argument;
  for (const GivenOption& option : options) {
    if (option.name == name) argument = option.argument;
  }
  return argument;
}

std::variant<ParsedArguments, std::string> readArguments(const std::vector<std::string>& words,
                                                         const std::vector<Option>& options) {
  // '-': each word that is no option comes back in its place (as option 1), nothing permuted,
  // and "--" ends the options; ':': a missing argument comes back as ':', told from '?'.
  std::string shorts = "-:";
  std::vector<option> longs;
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& each = options[i];
    const bool takesArgument = !each.argument.empty();
    const int value = each.letter != 0 ? each.letter : kFirstLong + static_cast<int>(i);
    longs.push_back(
        {each.name.c_str(), takesArgument ? required_argument : no_argument, nullptr, value});
    if (each.letter != 0) shorts += std::string(1, each.letter) + (takesArgument ? ":" : "");
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  std::vector<std::string> held = {"program"};
  held.insert(held.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : held) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(held.size());

  // optind 0 has glibc start afresh, forgetting what it had of another command line: a first
  // call on no words does that, so that optind may be moved on by hand below.
  opterr = 0;
  optind = 0;
  getopt_long(1, argv.data(), shorts.c_str(), longs.data(), nullptr);
  optind = 1;

  ParsedArguments parsed;
  bool atWordStart = true;
  while (true) {
    if (atWordStart && optind < argc && isNegativeNumber(argv[optind])) {
      parsed.words.emplace_back(argv[optind++]);
      continue;
    }
    const int before = optind;
    const int got = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
    // getopt moves on to the next word once it is done with one; within "-ab" it stays.
    atWordStart = optind != before;
    if (got == -1) {
      // It stops before the end only after "--", which it passed.
      if (optind > before) parsed.command.emplace(argv.begin() + optind, argv.begin() + argc);
      return parsed;
    }
    if (got == 1) {
      parsed.words.emplace_back(optarg);
      continue;
    }
    const Option* named = optionOf(got == '?' || got == ':' ? optopt : got, options);
    if (got == ':') return dashed(*named) + " needs " + named->argument;
    if (got == '?') {
      if (optopt == 0) return unknownOption(argv[optind - 1], options);
      if (named) return dashed(*named) + " takes no argument";
      return "unknown option -" + std::string(1, static_cast<char>(optopt));
    }
    parsed.options.push_back(
        {named->name, named->argument.empty() ? std::nullopt : std::optional<std::string>(optarg)});
  }
}

std::string usageErrorText(const std::string& program, const std::string& message) {
  return program + ": " + message + " (see " + program + " --help)\n";
}

int usageError(const std::string& program, const std::string& message) {
  std::fputs(usageErrorText(program, message).c_str(), stderr);
  return 2;
}

}  // namespace platform
