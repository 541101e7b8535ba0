/*
 * Walks the ssh arguments left to right, passing over options and the values of those that take
 * one, and compares the first non-option argument with the code-review host.
 */
#include "src/auth/ssh_destination.h"

#include <string_view>

#include "lib/base/utf8.h"
#include "src/program/deployment.h"

namespace orvel {

namespace {

// The single-letter options of `ssh` that take their value as the next
// argument when it is not attached.
constexpr std::string_view kOptionsWithValue = "BbcDEeFIiJLlmOoPpQRSWw";

}  // namespace

bool is_code_review_host(const std::vector<std::string>& ssh_args) {
  const std::string* destination = nullptr;
  for (std::size_t i = 0; i < ssh_args.size() && destination == nullptr; ++i) {
    const std::string& arg = ssh_args[i];
    if (!is_valid_utf8(arg)) return false;
    const std::size_t chars = char_count(arg);
    if (chars <= 1) {
      destination = &arg;
    } else if (arg == "--") {
      if (i + 1 == ssh_args.size()) return false;
      destination = &ssh_args[i + 1];
    } else if (chars == 2 && arg[0] == '-') {
      // In "-p 22 git@host" the 'p' is listed, so "22" is skipped and "git@host" becomes the
      // destination; an attached value such as "-p22" matches no branch and is passed over whole.
      if (kOptionsWithValue.find(arg[1]) != std::string_view::npos) ++i;
    } else if (arg[0] != '-') {
      destination = &arg;
    }
  }
  if (destination == nullptr) return false;
  return *destination == kCodeReviewHost || *destination == "git@" + std::string(kCodeReviewHost);
}

}  // namespace orvel
