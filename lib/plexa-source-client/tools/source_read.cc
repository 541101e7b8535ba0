#include "lib/plexa-source-client/tools/source_read.h"

#include <algorithm>
#include <limits>

#include "lib/base/utf8.h"
#include "lib/plexa-source-client/tools/content.h"

namespace orvel::source_client {

using namespace plexa::source;

namespace {

/// The text a read returns, where it came from and where the next read of
/// the same file goes on.
struct Selection {
  std::string_view text;
  SourceLocationV1 location;
  std::uint64_t next_offset = 0;
  bool truncated = false;
};

std::uint64_t resume_offset(const ToolCallContext& context, const std::optional<std::string>& token,
                            const std::string& logical_path) {
  if (!token) return 0;
  const auto state = redeem_continuation(context.continuations, *token);
  const auto* offset = state ? std::get_if<ReadOffsetState>(&*state) : nullptr;
  return offset != nullptr && offset->path == logical_path ? offset->offset : 0;
}

Expected<Selection, ToolRefusal> select_lines(const ToolCallContext& context, const TextFile& file,
                                              const SourceLocationV1& lines, std::uint64_t cap) {
  const std::uint64_t n = std::min<std::uint64_t>(file.line_count(), std::numeric_limits<std::uint32_t>::max());
  if (lines.start_line < 1 || lines.start_line > n)
    return make_refusal(SourceErrorCodeV1::source_tool_denied, "the requested line range starts past the end of the file",
                        context.source_id, std::nullopt, std::nullopt);
  const auto end_line = static_cast<std::uint32_t>(std::min<std::uint64_t>(lines.end_line, n));
  const std::uint64_t from = file.line_starts[lines.start_line - 1];
  const std::uint64_t to = end_line < file.line_count() ? file.line_starts[end_line] : file.text.size();
  const std::string_view whole = std::string_view(file.text).substr(from, to - from);
  Selection s;
  s.text = utf8_cut(whole, cap);
  s.truncated = s.text.size() < whole.size();
  s.location = {lines.start_line, end_line};
  // A cut range goes on right after the text it returned, so that its token
  // continues rather than starting the file again.
  s.next_offset = from + s.text.size();
  return s;
}

Selection select_bytes(const TextFile& file, const std::optional<SourceByteRangeV1>& bytes, std::uint64_t resume,
                       std::uint64_t cap) {
  const std::uint64_t start = bytes ? bytes->start_byte : resume;
  const std::uint64_t limit = bytes ? bytes->end_byte : file.text.size();
  const std::uint64_t end = std::min(start > UINT64_MAX - cap ? UINT64_MAX : start + cap, limit);
  Selection s;
  s.text = slice_on_char_boundaries(file.text, start, end);
  // From where the slice really ends: a start inside a character moved back
  // to that character's first byte, and counting from the requested start
  // would skip as many bytes on the next read.
  const std::uint64_t actual_start = static_cast<std::uint64_t>(s.text.data() - file.text.data());
  s.next_offset = actual_start + s.text.size();
  s.truncated = s.next_offset < file.text.size();
  s.location = {file.line_of(actual_start),
                file.line_of(s.next_offset > actual_start ? s.next_offset - 1 : actual_start)};
  return s;
}

}  // namespace

ToolOutcome tool_source_read(const ToolCallContext& context, const SourceReadArgumentsV1& arguments,
                             const std::optional<std::string>& continuation) {
  auto resolved = resolve_in_revision(context, arguments.logical_path);
  if (!resolved) return std::move(resolved).error();
  const ResolvedPath& path = *resolved;

  if (context.pin == nullptr) {
    // What the file is, as resolving it below the held root told, never
    // through what its path names now.
    std::optional<FileKind> kind = path.kind;
    if (!kind) {
      if (auto metadata = context.file_system.metadata(path.path)) kind = metadata->kind;
    }
    if (!kind) return read_refusal(context, path, "path does not resolve to a readable file");
    if (*kind != FileKind::File) return read_refusal(context, path, "path is not a regular file");
  }
  const std::string too_large =
      "file is larger than the " + std::to_string(context.limits.readable_bound) + " byte readable bound";
  auto read = read_whole_text(context, path, {"path is not readable in this revision", too_large});
  if (!read) return std::move(read).error();
  const std::string& hash = read->content_hash;
  const TextFile& file = read->file;

  const std::uint64_t cap = std::max<std::uint64_t>(context.limits.max_read_bytes, 1);
  Selection selection;
  if (arguments.lines) {
    auto lines = select_lines(context, file, *arguments.lines, cap);
    if (!lines) return std::move(lines).error();
    selection = *lines;
  } else {
    selection = select_bytes(file, arguments.bytes, resume_offset(context, continuation, path.logical_path), cap);
  }

  auto evidence = make_evidence_record(context, 0, path, hash, std::string(selection.text),
                                       selection.location.start_line, selection.location.end_line);
  if (!evidence) return std::move(evidence).error();

  ToolOutput output;
  output.result = new_tool_result(context, SourceTextPayloadV1{std::string(selection.text)});
  output.result.logical_path = path.logical_path;
  output.result.content_hash = hash;
  output.result.location = selection.location;
  if (selection.truncated) {
    output.result.truncated = true;
    output.result.continuation = issue_continuation(context.continuations, context.random_source,
                                                    ReadOffsetState{path.logical_path, selection.next_offset});
  }
  output.returned_bytes = selection.text.size();
  output.evidence.push_back(std::move(evidence).value());
  return output;
}

}  // namespace orvel::source_client
