#include "lib/plexa-source-client/tools/git_diff.h"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

#include "lib/base/utf8.h"
#include "lib/plexa-protocol/source/validate.h"
#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/git/git_handles.h"
#include "lib/plexa-source-client/glob/glob_set.h"
#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/tools/git_pin.h"

namespace orvel::source_client {

using namespace plexa::source;

namespace {

constexpr std::uint64_t kFrozenPatchBound = 16777216;
/// The evidence payload bound of the protocol: a longer chunk would make
/// the whole job's result fail validation.
constexpr std::size_t kMaxChunkText = 1048576;
constexpr std::uint32_t kTreeDepth = 32;
/// What a frozen patch's chunks are recorded under in the read ledger.
constexpr std::string_view kFrozenPatch = "frozen dirty patch";

ToolRefusal deny(const ToolCallContext& context, std::string_view message) {
  return make_refusal(SourceErrorCodeV1::source_tool_denied, message, context.source_id, std::nullopt, std::nullopt);
}

struct PatchFree {
  void operator()(git_patch* patch) const { git_patch_free(patch); }
};

void append_range(std::string& out, std::size_t start, std::size_t length) {
  out += std::to_string(start);
  if (length == 1) return;
  out += ',';
  out += std::to_string(length);
}

/// Whether `a` and `b` together hold at most `limit` line ends: texts
/// shorter than that are not counted, and counting stops past it.
bool lines_at_most(std::string_view a, std::string_view b, std::size_t limit) {
  if (a.size() + b.size() <= limit) return true;
  std::size_t ends = 0;
  for (const std::string_view text : {a, b}) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      if (++ends > limit) return false;
    }
  }
  return true;
}

/// What a chunk shows of a change: the diff, or its headers alone when the
/// diff cannot be shown as text or would not fit in one evidence record. A
/// pair larger than a record is not diffed at all: its diff could only fit
/// by luck, and diffing it is the costly part.
std::string chunk_text(std::string_view path, std::string_view old_bytes, std::string_view new_bytes) {
  if (old_bytes.size() + new_bytes.size() > kMaxChunkText) return diff_headers(path);
  if (!is_valid_utf8(old_bytes) || !is_valid_utf8(new_bytes)) return diff_headers(path);
  // What a read would refuse, a diff must not hand out either.
  if (holds_key_material(path, old_bytes) || holds_key_material(path, new_bytes)) return diff_headers(path);
  std::string text = unified_file_diff(path, old_bytes, new_bytes);
  if (text.size() > kMaxChunkText) return diff_headers(path);
  return text;
}

/// The bytes of one side of a change; nothing when its header says it is
/// over the readable bound, and it is then never inflated.
GitResult<std::optional<std::string>> side_bytes(const GitRepository& repo, const GitObjectId* blob,
                                                 std::uint64_t bound) {
  if (blob == nullptr) return std::optional<std::string>(std::string());
  auto read = read_revision_blob(repo, *blob, bound);
  if (!read.ok()) return std::move(read).error();
  return std::move(read->bytes);
}

GitResult<DiffChunk> revision_chunk(const GitRepository& repo, const std::string& path, const GitObjectId* old_blob,
                                    const GitObjectId* new_blob, std::uint64_t bound) {
  auto old_bytes = side_bytes(repo, old_blob, bound);
  if (!old_bytes.ok()) return std::move(old_bytes).error();
  if (!*old_bytes) return DiffChunk{path, diff_headers(path)};
  auto new_bytes = side_bytes(repo, new_blob, bound);
  if (!new_bytes.ok()) return std::move(new_bytes).error();
  if (!*new_bytes) return DiffChunk{path, diff_headers(path)};
  return DiffChunk{path, chunk_text(path, **old_bytes, **new_bytes)};
}

/// The first parent of `commit`, or the commit itself for a root commit, so
/// that the default range of a root commit is empty.
/// A shallow clone's boundary counts as a root commit: its parent was
/// never fetched.
GitResult<GitObjectId> first_parent_or_self(const GitRepository& repo, const GitObjectId& commit) {
  git_oid oid;
  std::memcpy(oid.id, commit.data(), commit.size());
  auto found = lookup_commit(repo, oid);
  if (!found) return std::move(found).error();
  if (git_commit_parentcount(found->get()) == 0 || repo.is_shallow_boundary(commit)) return commit;
  GitObjectId parent;
  std::memcpy(parent.data(), git_commit_parent_id(found->get(), 0)->id, parent.size());
  return parent;
}

struct Gathered {
  std::vector<DiffChunk> chunks;
  /// The ledger's name for what was compared.
  std::string compared;
};

/// Whether the chunk of `path` is one to return: the filter takes it and
/// the protocol can carry its name (else one odd name would fail the job).
bool wanted(const std::optional<GlobSet>& filter, std::string_view path) {
  return (!filter || filter->matches(path)) && validate_logical_path("logical_path", path);
}

/// A listing's refusal as git.diff gives it: its path filter picks among
/// the files of two whole trees, so no argument makes the listing smaller,
/// and the walk's advice to narrow a prefix or a depth would mislead.
ToolRefusal listing_refusal(const ToolCallContext& context, const GitAdapterError& error) {
  if (error.kind() != GitAdapterError::Kind::TooManyTreeEntries)
    return git_error_to_source_error(error, context.source_id);
  return make_refusal(SourceErrorCodeV1::source_budget_exhausted,
                      "this call would examine more than " + std::to_string(error.limit()) +
                          " tree entries; git.diff compares the two commits' whole trees, whatever the path filter",
                      context.source_id, std::nullopt, std::nullopt);
}

Expected<Gathered, ToolRefusal> range_chunks(const ToolCallContext& context, const PinnedGitRevision& pin,
                                             const GitDiffArgumentsV1& arguments, std::size_t limit) {
  auto repo = pin.open_repository();
  if (!repo) return git_error_to_source_error(repo.error(), context.source_id);
  auto head = resolve_diff_revision(*repo, arguments.head, pin.pin.commit);
  if (!head) return git_error_to_source_error(head.error(), context.source_id);
  auto base = arguments.base ? resolve_diff_revision(*repo, arguments.base, *head) : first_parent_or_self(*repo, *head);
  if (!base) return git_error_to_source_error(base.error(), context.source_id);
  std::optional<GlobSet> filter;
  if (arguments.path_filter) {
    const std::string_view pattern = *arguments.path_filter;
    auto compiled = GlobSet::build(std::span<const std::string_view>(&pattern, 1));
    if (!compiled) return deny(context, "the path filter is not a valid glob");
    filter = std::move(compiled).value();
  }
  auto base_files =
      collect_revision_files(*repo, *base, context.policy, context.limits.max_walk_entries, context.cancelled);
  if (!base_files) return listing_refusal(context, base_files.error());
  auto head_files =
      collect_revision_files(*repo, *head, context.policy, context.limits.max_walk_entries, context.cancelled);
  if (!head_files) return listing_refusal(context, head_files.error());

  Gathered out;
  out.compared = object_id_hex(*base) + ".." + object_id_hex(*head);
  const std::uint64_t bound = context.limits.readable_bound;
  // Only the chunks that are returned are read and diffed: the rest could
  // change nothing but the time taken.
  auto add = [&](const std::string& path, const GitObjectId* old_blob,
                 const GitObjectId* new_blob) -> Expected<void, ToolRefusal> {
    if (context.cancelled && context.cancelled()) return cancelled_refusal(context.source_id);
    auto chunk = revision_chunk(*repo, path, old_blob, new_blob, bound);
    if (!chunk) return git_error_to_source_error(chunk.error(), context.source_id);
    out.chunks.push_back(std::move(chunk).value());
    return {};
  };
  for (const auto& [path, id] : *head_files) {
    if (out.chunks.size() >= limit) return out;
    if (!wanted(filter, path)) continue;
    const auto before = base_files->find(path);
    if (before != base_files->end() && before->second == id) continue;
    auto added = add(path, before == base_files->end() ? nullptr : &before->second, &id);
    if (!added) return std::move(added).error();
  }
  for (const auto& [path, id] : *base_files) {
    if (out.chunks.size() >= limit) return out;
    if (head_files->contains(path) || !wanted(filter, path)) continue;
    auto deleted = add(path, &id, nullptr);
    if (!deleted) return std::move(deleted).error();
  }
  return out;
}

Expected<Gathered, ToolRefusal> frozen_chunks(const ToolCallContext& context, const PinnedGitRevision& pin,
                                              std::size_t limit) {
  if (!pin.pin.capture_dir) return deny(context, "this revision was pinned without capturing uncommitted work");
  auto read = context.file_system.read_limited(*pin.pin.capture_dir / "dirty.patch", kFrozenPatchBound);
  if (!read) return deny(context, "the frozen dirty patch is no longer available");
  if (!is_valid_utf8(read->bytes)) return deny(context, "the frozen dirty patch is not text");
  Gathered out;
  out.compared = kFrozenPatch;
  for (DiffChunk& chunk : split_frozen_patch(read->bytes)) {
    if (out.chunks.size() >= limit) break;
    if (!wanted(std::nullopt, chunk.path)) continue;
    if (chunk.text.size() > kMaxChunkText) chunk.text = diff_headers(chunk.path);
    out.chunks.push_back(std::move(chunk));
  }
  return out;
}

std::uint32_t line_count(std::string_view text) {
  std::uint64_t n = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 1, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

GitResult<GitObjectId> resolve_diff_revision(const GitRepository& repo, const std::optional<std::string>& expression,
                                             const GitObjectId& fallback) {
  if (!expression) return fallback;
  return resolve_commit(repo, *expression);
}

GitResult<RevisionFileMap> collect_revision_files(const GitRepository& repo, const GitObjectId& commit,
                                                  const CompiledAdapterPolicy& policy, std::uint64_t max_entries,
                                                  const std::function<bool()>& cancelled) {
  TreeListLimits limits;
  limits.max_entries = max_entries;
  limits.check_examined = true;
  limits.max_examined = examined_entries_bound(max_entries);
  limits.cancelled = cancelled;
  limits.depth = kTreeDepth;
  limits.blob_sizes = false;
  auto listed = list_revision_tree(repo, commit, "", policy, limits);
  if (!listed) return std::move(listed).error();
  RevisionFileMap files;
  for (RevisionTreeEntry& entry : *listed) files.try_emplace(std::move(entry.path), *entry.blob);
  return files;
}

std::string diff_headers(std::string_view path) {
  std::string out = "--- a/";
  out.append(path).append("\n+++ b/").append(path).append("\n");
  return out;
}

std::string unified_file_diff(std::string_view path, std::string_view old_text, std::string_view new_text) {
  if (old_text == new_text) return {};
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  // Valid UTF-8 may hold a zero byte, which would make the library call the
  // text binary. The smallest diff is kept while its cost stays small: it
  // grows with the square of the lines changed.
  options.flags = GIT_DIFF_FORCE_TEXT;
  if (lines_at_most(old_text, new_text, kMinimalDiffLines)) options.flags |= GIT_DIFF_MINIMAL;
  options.context_lines = 3;
  options.interhunk_lines = 0;
  git_patch* made = nullptr;
  init_libgit2();
  if (git_patch_from_buffers(&made, old_text.data(), old_text.size(), nullptr, new_text.data(), new_text.size(),
                             nullptr, &options) != 0) {
    return diff_headers(path);  // texts the library cannot diff are shown as a binary change is
  }
  const std::unique_ptr<git_patch, PatchFree> patch(made);
  const std::size_t hunks = git_patch_num_hunks(made);
  if (hunks == 0) return {};
  std::string out = diff_headers(path);
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t lines = 0;
    git_patch_get_hunk(&hunk, &lines, made, h);
    out += "@@ -";
    append_range(out, static_cast<std::size_t>(hunk->old_start), hunk->old_lines);
    out += " +";
    append_range(out, static_cast<std::size_t>(hunk->new_start), hunk->new_lines);
    out += " @@\n";
    for (std::size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      git_patch_get_line_in_hunk(&line, made, h, l);
      if (line->origin != GIT_DIFF_LINE_CONTEXT && line->origin != GIT_DIFF_LINE_ADDITION &&
          line->origin != GIT_DIFF_LINE_DELETION) {
        continue;  // the library's end-of-file markers: written below instead
      }
      const std::string_view content(line->content, line->content_len);
      out += static_cast<char>(line->origin);
      out += content;
      if (content.empty() || content.back() != '\n') out += "\n\\ No newline at end of file\n";
    }
  }
  return out;
}

std::vector<DiffChunk> split_frozen_patch(std::string_view patch) {
  std::vector<DiffChunk> chunks;
  while (!patch.empty()) {
    const std::size_t end = patch.find('\n');
    std::string_view line = patch.substr(0, end);
    patch.remove_prefix(end == std::string_view::npos ? patch.size() : end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("--- a/")) {
      if (auto path = parse_logical_path(trim_white_space(line.substr(6)))) chunks.push_back({std::move(*path), {}});
    }
    if (chunks.empty()) continue;
    chunks.back().text.append(line).push_back('\n');
  }
  return chunks;
}

ToolOutcome tool_git_diff(const ToolCallContext& context, const PinnedGitRevision& pin,
                          const GitDiffArgumentsV1& arguments) {
  const std::size_t limit =
      std::min<std::size_t>({arguments.limit, context.limits.max_results, context.evidence_ids.size()});
  auto gathered = arguments.include_frozen_dirty_patch ? frozen_chunks(context, pin, limit)
                                                       : range_chunks(context, pin, arguments, limit);
  if (!gathered) return std::move(gathered).error();
  ToolOutput output;
  SourceDiffChunksPayloadV1 payload;
  for (std::size_t i = 0; i < gathered->chunks.size(); ++i) {
    DiffChunk& chunk = gathered->chunks[i];
    const ResolvedPath path{chunk.path, chunk.path, join_logical_path(pin.root, chunk.path)};
    const std::string hash = content_hash(chunk.text);
    const std::uint32_t lines = line_count(chunk.text);
    output.returned_bytes += chunk.text.size();
    auto record = make_evidence_record(context, i, path, hash, std::move(chunk.text), 1, lines, gathered->compared);
    if (!record) return std::move(record).error();
    payload.diff_chunks.push_back(*record);
    output.evidence.push_back(std::move(record).value());
  }
  output.result = new_tool_result(context, std::move(payload));
  return output;
}

}  // namespace orvel::source_client
