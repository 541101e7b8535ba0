#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/subprocess.h"

namespace orvel::testing {

/// The words bash makes of `line`: the arguments a user gets by pasting a
/// command the program printed. Nothing in `line` is run but the words'
/// own expansions, which a printed command must not have.
inline std::vector<std::string> shell_words(const std::string& line) {
  ProcessRequest request;
  request.argv = {"bash", "-c", "printf '%s\\0' " + line};
  request.stdin_mode = StdinMode::Null;
  request.stdout_mode = OutputMode::Capture;
  Result<ProcessOutput> output = run_process(request);
  std::vector<std::string> words;
  if (!output.ok() || output->exit_code != 0) {
    ADD_FAILURE() << "bash could not read: " << line;
    return words;
  }
  std::string word;
  for (char c : output->out) {
    if (c != '\0') {
      word += c;
      continue;
    }
    words.push_back(word);
    word.clear();
  }
  return words;
}

}  // namespace orvel::testing
