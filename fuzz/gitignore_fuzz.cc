// A `.gitignore` from a source and the paths of its tree: the file's lines
// are parsed and compiled, every path is matched, and the set's verdict must
// be the one of asking each line's expression alone, last line first.
//
// Input: the file's bytes, a zero byte, then paths separated by zero bytes;
// a path that starts with "/" is asked as a directory (the "/" dropped).
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/plexa-source-client/walk/gitignore.h"

namespace {

using orvel::source_client::GitignoreMatcher;
using orvel::source_client::GitignorePattern;
using orvel::source_client::parse_gitignore_line;

GitignoreMatcher::Verdict one_by_one(const std::vector<GitignorePattern>& patterns, std::string_view path,
                                     bool is_directory) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  for (auto p = patterns.rbegin(); p != patterns.rend(); ++p) {
    if (p->directory_only && !is_directory) continue;
    const RE2 re(p->regex, options);
    if (!re.ok()) continue;  // skipped by the set as well
    if (RE2::FullMatch(path, re)) {
      return p->negated ? GitignoreMatcher::Verdict::included : GitignoreMatcher::Verdict::ignored;
    }
  }
  return GitignoreMatcher::Verdict::none;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view contents = input.substr(0, split);
  std::string_view paths = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  std::vector<GitignorePattern> patterns;
  std::string_view rest = contents.starts_with("\xef\xbb\xbf") ? contents.substr(3) : contents;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto p = parse_gitignore_line(line)) patterns.push_back(std::move(*p));
  }
  const std::optional<GitignoreMatcher> matcher = GitignoreMatcher::build(contents);
  if (!matcher) return 0;
  while (!paths.empty()) {
    const std::size_t end = paths.find('\0');
    std::string_view path = paths.substr(0, end);
    paths.remove_prefix(end == std::string_view::npos ? paths.size() : end + 1);
    const bool is_directory = path.starts_with('/');
    if (is_directory) path.remove_prefix(1);
    if (matcher->match(path, is_directory) != one_by_one(patterns, path, is_directory)) std::abort();
  }
  return 0;
}
