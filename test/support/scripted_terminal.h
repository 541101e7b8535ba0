#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/sys/terminal.h"

namespace orvel::testing {

/// A terminal that answers each question from a script, in order, and keeps
/// every question asked. Once the script runs out, the input has ended.
class ScriptedTerminal final : public TerminalPort {
 public:
  explicit ScriptedTerminal(std::vector<std::string> answers, bool terminal = true)
      : answers_(std::move(answers)), terminal_(terminal) {}

  bool is_terminal() const override { return terminal_; }
  Result<std::optional<std::string>> prompt(std::string_view question) const override {
    asked.emplace_back(question);
    if (asked.size() > answers_.size()) return std::optional<std::string>();
    return std::optional<std::string>(answers_[asked.size() - 1]);
  }

  mutable std::vector<std::string> asked;

 private:
  std::vector<std::string> answers_;
  bool terminal_;
};

}  // namespace orvel::testing
