#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/app/root.h"

namespace orvel::cli::testing {

/// Splits a command line on blanks; the program name comes first.
inline std::vector<std::string> argv_of(const std::string& line) {
  std::vector<std::string> out{"orvel"};
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    if (end > start) out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

/// Parses the way the driver does, against the tree the words need.
inline std::variant<Cli, ParseExit, Error> parse_words(const std::vector<std::string>& argv) {
  return parse_cli(build_root_command_for(argv), argv, "orvel");
}

inline std::variant<Cli, ParseExit, Error> parse_line(const std::string& line) {
  return parse_words(argv_of(line));
}

/// The exit of a parse that must end inside the parser.
inline ParseExit exit_of(const std::variant<Cli, ParseExit, Error>& r) {
  if (const auto* e = std::get_if<ParseExit>(&r)) return *e;
  ADD_FAILURE() << "the parse did not end in the parser";
  return {-1, "", false};
}

/// The record of a parse that must succeed, moved out: records are moved to
/// their handler and never copied, and some cannot be.
inline Cli cli_of(std::variant<Cli, ParseExit, Error>&& r) {
  if (auto* c = std::get_if<Cli>(&r)) return std::move(*c);
  if (const auto* e = std::get_if<ParseExit>(&r)) ADD_FAILURE() << e->text;
  if (const auto* e = std::get_if<Error>(&r)) ADD_FAILURE() << e->message();
  return Cli{Whoami{}, false};
}

}  // namespace orvel::cli::testing
