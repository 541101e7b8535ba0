#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/sys/terminal.h"

namespace orvel::testing {

/// A terminal that answers each question from a script, in order, and keeps
/// every question asked. Once the script runs out, the end of input (the
/// empty answer) is given.
class ScriptedTerminal final : public TerminalPort {
 public:
  explicit ScriptedTerminal(std::vector<std::string> answers, bool terminal = true)
      : answers_(std::move(answers)), terminal_(terminal) {}

  bool is_terminal() const override { return terminal_; }
  Result<std::string> prompt(std::string_view question) const override {
    asked.emplace_back(question);
    return asked.size() <= answers_.size() ? answers_[asked.size() - 1] : std::string();
  }

  mutable std::vector<std::string> asked;

 private:
  std::vector<std::string> answers_;
  bool terminal_;
};

}  // namespace orvel::testing
