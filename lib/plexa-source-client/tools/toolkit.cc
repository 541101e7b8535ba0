/*
 * Gives each tool one way to resolve, walk and read a source, whether or not the call's context
 * carries a pinned Git revision. With no pin, each operation goes to the working tree below the
 * root, through the held root when one is set. With a pin, it goes to the commit through a
 * repository opened for that operation. Reads come back as a LimitedRead, as nothing for a file
 * that cannot be read, or as a Git adapter error that read_error_ends_call sorts and
 * revision_read_refusal words. The remaining helpers stamp results and evidence records with the
 * context's call, source and revision, and record each read in the run's ledger before citing it.
 */
#include "lib/plexa-source-client/tools/toolkit.h"

#include <utility>

#include "lib/plexa-source-client/admission/logical_path.h"
#include "lib/plexa-source-client/ports/os_failure.h"

namespace orvel::source_client {

using namespace plexa::source;

// Without a pin the path is admitted against the disk and followed through links; with one,
// admission is lexical only, so nothing in the working tree is consulted.
Expected<ResolvedPath, ToolRefusal> resolve_in_revision(const ToolCallContext& context, std::string_view logical_path) {
  if (context.pin == nullptr) return resolve_admitted_path(context.scope(), logical_path);
  auto resolved = resolve_path_lexically(context.scope(), logical_path);
  // The disk path from lexical resolution is replaced by one under the pin's root; the logical
  // path is kept.
  if (resolved) resolved->path = join_logical_path(context.pin->root, resolved->logical_path);
  return resolved;
}

Expected<void, ToolRefusal> walk_in_revision(const ToolCallContext& context, const WalkRequest& request,
                                             const RevisionVisitor& visitor, async::FanOut* fan_out) {
  // Each WalkEntry becomes a RevisionEntry located at its disk path. The empty event sink leaves
  // unreadable directories and depth cuts unreported, and whether the visitor stopped the walk is
  // dropped.
  if (context.pin == nullptr) {
    const WalkContext walk = context.walk_context();
    auto walked = walk_source(
        walk, request,
        [&](const WalkEntry& entry) {
          return visitor({entry.logical_path, entry.disk_path, entry.byte_size, entry.kind});
        },
        {}, fan_out);
    if (!walked) return std::move(walked).error();
    return {};
  }
  // A pinned listing is bounded twice: max_entries caps what it returns, and max_examined, derived
  // from the same budget, caps what it may look at.
  TreeListLimits limits;
  limits.check_examined = true;
  limits.max_examined = examined_entries_bound(context.limits.max_walk_entries);
  limits.max_entries = context.limits.max_walk_entries;
  limits.depth = request.depth;
  limits.include_directories = request.include_directories;
  limits.cancelled = context.cancelled;
  // The handle goes back before the visitor runs: its reads take one too.
  auto listed = [&]() -> GitResult<std::vector<RevisionTreeEntry>> {
    auto repo = context.pin->open_repository();
    if (!repo) return std::move(repo).error();
    return list_revision_tree(*repo, context.pin->pin.commit, request.start.target_logical_path, context.policy,
                              limits);
  }();
  if (!listed) return git_error_to_source_error(listed.error(), context.source_id);
  // Cancellation is checked before every entry, even though the whole listing is already in
  // memory; paths are moved out because the listing is not used again.
  for (RevisionTreeEntry& entry : *listed) {
    if (context.cancelled && context.cancelled()) return cancelled_refusal(context.source_id);
    RevisionLocation location;
    // Directory entries carry no blob and keep the empty location, which read_entry_in_revision
    // reads as nothing.
    if (entry.blob) location = *entry.blob;
    if (visitor({std::move(entry.path), location, entry.size, entry.kind})) break;
  }
  return {};
}

namespace {

// A pinned blob is inflated only when its header says it is within the
// readable bound; a larger one reads as its header alone: no bytes, cut.
LimitedRead from_blob(const GitBlobRead& blob, std::uint64_t bound) {
  // Every inflated byte is kept, and only the flag compares the size with the caller's bound: with
  // bound 100, a 150-byte blob within the readable bound comes back whole, marked truncated.
  if (!blob.bytes) return LimitedRead{{}, true};
  return LimitedRead{*blob.bytes, blob.size > bound};
}

/// Nothing for a file that cannot be read; the shortage that kept a file
/// from being read, which says nothing of the file.
RevisionRead unread(const Error& error) {
  // A shortage stays an error because an empty result would tell the caller the file itself is
  // unreadable; every other failure reads as nothing.
  if (is_shortage(error)) return GitAdapterError::shortage(reason_of(error));
  return std::optional<LimitedRead>();
}

RevisionRead read_beneath(const ToolCallContext& context, std::string_view logical_path, std::uint64_t bound) {
  // With a held root, the open goes through the directory the session attached; otherwise it goes
  // through the file system port below the current root.
  auto reader = context.held_root != nullptr ? context.held_root->open_read(logical_path)
                                             : context.file_system.open_read_beneath(context.root, logical_path);
  if (!reader) return unread(reader.error());
  // A file past the bound reads as cut from its size alone: a sparse file
  // of a gigabyte costs nothing to refuse.
  if (const auto size = (*reader)->size(); size && *size > bound) return std::optional(LimitedRead{{}, true});
  // A size that is unknown or within the bound falls through to a read capped at bound bytes.
  auto read = read_up_to(**reader, bound);
  if (!read) return unread(read.error());
  return std::optional(std::move(read).value());
}

}  // namespace

RevisionRead read_in_revision(const ToolCallContext& context, const ResolvedPath& path, std::uint64_t bound) {
  // Working-tree reads open the link target that admission resolved,
  // confined below the root, so a file swapped for a link since admission
  // reads as nothing rather than as what the link points at.
  if (context.pin == nullptr) return read_beneath(context, path.target_logical_path, bound);
  // The blob read is capped by the readable bound, not by bound, which only sets the truncation
  // flag in from_blob.
  auto repo = context.pin->open_repository();
  if (!repo) return std::move(repo).error();
  auto file = read_revision_file(*repo, context.pin->pin.commit, path.target_logical_path,
                                 context.limits.readable_bound);
  if (!file) return std::move(file).error();
  // The path has no file in the pinned commit, so it reads as nothing and the caller words its own
  // refusal.
  if (!file->has_value()) return std::optional<LimitedRead>();
  return std::optional<LimitedRead>(from_blob(**file, bound));
}

RevisionRead read_entry_in_revision(const ToolCallContext& context, const RevisionEntry& entry, std::uint64_t bound) {
  // A disk location is read through its logical path below the root, not through the stored disk
  // path, so the same confinement as read_in_revision applies.
  if (std::holds_alternative<std::filesystem::path>(entry.location))
    return read_beneath(context, entry.logical_path, bound);
  const auto* blob = std::get_if<GitObjectId>(&entry.location);
  // A directory entry, or a blob with no pin to open a repository from, reads as nothing.
  if (blob == nullptr || context.pin == nullptr) return std::optional<LimitedRead>();
  auto repo = context.pin->open_repository();
  if (!repo) return std::move(repo).error();
  auto read = read_revision_blob(*repo, *blob, context.limits.readable_bound);
  if (!read) return std::move(read).error();
  return std::optional<LimitedRead>(from_blob(*read, bound));
}

bool read_error_ends_call(const GitAdapterError& error) {
  return error.names_its_reason() || error.kind() == GitAdapterError::Kind::UnpackBudgetExhausted ||
         error.kind() == GitAdapterError::Kind::Cancelled;
}

ToolRefusal revision_read_refusal(const ToolCallContext& context, const ResolvedPath& path,
                                  const GitAdapterError& error) {
  // The refusal names the path as the caller asked for it, not the link target that was read; an
  // empty requested path leaves the converted refusal's path as it is.
  ToolRefusal refusal = git_error_to_source_error(error, context.source_id);
  if (!path.logical_path.empty()) refusal.error.logical_path = path.logical_path;
  return refusal;
}

SourceToolResultV1 new_tool_result(const ToolCallContext& context, SourceToolPayloadV1 payload) {
  SourceToolResultV1 result;
  result.call_id = context.call_id;
  result.source_id = context.source_id;
  result.revision_id = context.revision_id;
  result.payload = std::move(payload);
  return result;
}

Expected<std::string, ToolRefusal> evidence_id_at(const ToolCallContext& context, std::uint64_t index) {
  // The run hands out one evidence id per result; with three ids, index 3 asks for a fourth and is
  // refused as a spent budget.
  if (index >= context.evidence_ids.size())
    return make_refusal(SourceErrorCodeV1::source_budget_exhausted,
                        "this call was authorized for fewer results than it produced", context.source_id,
                        std::nullopt, std::nullopt);
  return context.evidence_ids[index];
}

Expected<SourceEvidenceRecordV1, ToolRefusal> make_evidence_record(const ToolCallContext& context, std::uint64_t index,
                                                                   const ResolvedPath& path,
                                                                   std::string_view content_hash, std::string payload,
                                                                   std::uint32_t start_line, std::uint32_t end_line,
                                                                   std::string_view compared) {
  // The ledger records the target that was actually read, with its hash and compared; a ledger
  // refusal returns before any evidence id is taken.
  if (auto recorded = record_read_digest(context.read_ledger, context.source_id, path.target_logical_path, content_hash,
                                         compared);
      !recorded) {
    // The run reads the refusal against what it asked for, in this source.
    ToolRefusal refusal = std::move(recorded).error();
    if (!path.logical_path.empty()) refusal.error.logical_path = path.logical_path;
    refusal.error.source_id = context.source_id;
    return refusal;
  }
  auto evidence_id = evidence_id_at(context, index);
  if (!evidence_id) return std::move(evidence_id).error();
  SourceEvidenceRecordV1 record;
  record.call_id = context.call_id;
  record.evidence_id = std::move(evidence_id).value();
  record.source_id = context.source_id;
  record.revision_id = context.revision_id;
  record.logical_path = path.logical_path;
  record.content_hash = content_hash;
  record.location = {start_line, end_line};
  record.payload = std::move(payload);
  return record;
}

}  // namespace orvel::source_client
