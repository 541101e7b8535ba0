// Any argument list Git could hand its SSH command (arguments separated by
// NUL bytes): finding the destination must never crash, a match must be one
// of the arguments as given, and an option that takes no value in front
// must not change the answer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/auth/ssh_destination.h"
#include "src/program/deployment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    args.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }

  const bool host = orvel::is_code_review_host(args);
  if (host) {
    const std::string user_at = "git@" + std::string(orvel::kCodeReviewHost);
    const bool named = std::ranges::any_of(
        args, [&](const std::string& a) { return a == orvel::kCodeReviewHost || a == user_at; });
    if (!named) std::abort();
  }
  args.insert(args.begin(), "-4");
  if (orvel::is_code_review_host(args) != host) std::abort();
  return 0;
}
