// Texts a Git source hands the diff and history tools: a frozen patch read
// back from disk, commit messages, and file contents to diff; and the
// alternates file its object database is opened from. None may crash; a
// chunk always starts at its header, a subject is one bounded line of
// UTF-8, a diff is empty exactly when the texts are equal, and an alternate
// is one line of the file that is neither blank nor a comment, every line
// counted. A `.git` pointer names one line's path, never empty, without
// a zero byte or the line's end.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base/utf8.h"
#include "lib/plexa-source-client/git/attached_git_dir.h"
#include "lib/plexa-source-client/git/git_object_database.h"
#include "lib/plexa-source-client/tools/git_diff.h"
#include "lib/plexa-source-client/tools/git_history.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const source_client::DiffChunk& chunk : source_client::split_frozen_patch(text)) {
    check(chunk.text.starts_with("--- a/"));
    check(!chunk.path.empty());
  }

  const std::string subject = source_client::commit_subject(text);
  check(!subject.empty() && subject.size() <= 512 && is_valid_utf8(subject));
  check(subject.find('\n') == std::string::npos);

  // The two sides of a diff, split at the first zero byte.
  const std::size_t split = text.find('\0');
  const std::string_view old_text = text.substr(0, split);
  const std::string_view new_text = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  const std::string diff = source_client::unified_file_diff("f", old_text, new_text);
  check(diff.empty() == (old_text == new_text));
  check(diff.empty() || diff.starts_with("--- a/f\n+++ b/f\n@@ -"));

  std::size_t lines_from = 0;
  const source_client::AlternatesLines alternates = source_client::alternates_lines(text);
  const std::size_t ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                    std::count(text.begin(), text.end(), '\r'));
  check(alternates.entries.size() <= alternates.count && alternates.count <= ends + 1);
  check(text.empty() == (alternates.count == 0));
  for (const std::string_view entry : alternates.entries) {
    check(!entry.empty() && entry.front() != '#');
    check(entry.find_first_of("\r\n") == std::string_view::npos);
    const std::size_t at = static_cast<std::size_t>(entry.data() - text.data());
    check(at >= lines_from && (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r'));
    lines_from = at + entry.size();
  }

  if (const auto target = source_client::git_pointer_target(text)) {
    check(text.starts_with("gitdir: ") && !target->empty());
    check(target->find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
    check(target->back() != ' ' && target->back() != '\r');
    check(text.substr(8, target->size()) == *target);
  }
  return 0;
}
