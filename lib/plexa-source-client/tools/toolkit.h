#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/admission/admission.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/git/pinned_revision.h"
#include "lib/plexa-source-client/ports/file_system.h"
#include "lib/plexa-source-client/ports/random_source.h"
#include "lib/plexa-source-client/tools/continuation.h"
#include "lib/plexa-source-client/tools/read_ledger.h"
#include "lib/plexa-source-client/walk/walk.h"

/// What every tool is built from: the per-call context, the outcome, the
/// result and evidence helpers, and revision access, the one way a tool
/// reaches a source without knowing whether it reads a working tree or a
/// pinned commit. Tools include this, never the dispatch that calls them.
namespace orvel::source_client {

/// The limits a run hands every call.
struct ToolLimits {
  /// Most text bytes one read returns (0 counts as 1).
  std::uint64_t max_read_bytes = 0;
  /// Largest file that is read, and that a listing marks readable.
  std::uint64_t readable_bound = 0;
  /// Most entries a walk examines, or a pinned listing returns.
  std::uint64_t max_walk_entries = 0;
  /// Most entries per listing page.
  std::uint32_t max_results = 0;
};

/// What one call of a run may use; borrows the run's state and lives no
/// longer than the call.
struct ToolCallContext {
  std::string source_id;
  /// The revision the run's grant holds for the source (the capability's).
  std::string revision_id;
  std::string call_id;
  std::filesystem::path root;
  const CompiledAdapterPolicy& policy;
  const FileSystem& file_system;
  const RandomSource& random_source;
  ReadLedger& read_ledger;
  ContinuationStore& continuations;
  /// True once the run is cancelled.
  std::function<bool()> cancelled;
  std::vector<std::string> evidence_ids;
  ToolLimits limits;
  /// Present exactly for a Git source: then every read is of the pinned
  /// commit, never of the working tree.
  const PinnedGitRevision* pin = nullptr;
  plexa::source::SourceKindV1 kind = plexa::source::SourceKindV1::directory;
  /// Threads one call may use at once, its own included (see
  /// `async::FanOut`).
  std::size_t lanes = 1;
  /// The working tree's root as the session attached it, if it did: every
  /// listing, search and read is then below that directory, whatever
  /// `root` names now.
  const HeldRoot* held_root = nullptr;

  SourceScope scope() const { return {root, policy, file_system, source_id, held_root}; }
  WalkContext walk_context() const {
    return {file_system, policy, root, source_id, cancelled, limits.max_walk_entries, lanes, held_root};
  }
};

/// A tool's answer, the evidence it produced, and the text bytes it returns.
struct ToolOutput {
  plexa::source::SourceToolResultV1 result;
  std::vector<plexa::source::SourceEvidenceRecordV1> evidence;
  std::uint64_t returned_bytes = 0;
};

using ToolOutcome = Expected<ToolOutput, ToolRefusal>;

/// Where a revision entry's bytes are: a file on disk, a blob, or nowhere
/// (a directory of a pinned tree).
using RevisionLocation = std::variant<std::monostate, std::filesystem::path, GitObjectId>;

struct RevisionEntry {
  std::string logical_path;
  RevisionLocation location;
  /// 0 for a working-tree directory.
  std::uint64_t byte_size = 0;
  FileKind kind = FileKind::File;  // File or Directory
};

/// A requested path: on disk admitted and followed through links, in a
/// pinned commit admitted without touching the disk.
Expected<ResolvedPath, ToolRefusal> resolve_in_revision(const ToolCallContext& context, std::string_view logical_path);

/// Returns true to stop the walk.
using RevisionVisitor = std::function<bool(const RevisionEntry&)>;

/// The admitted entries below the request's start, of the working tree or of
/// the pinned commit, with cancellation checked on the way. With `fan_out`,
/// helpers list working-tree directories ahead of the visitor.
Expected<void, ToolRefusal> walk_in_revision(const ToolCallContext& context, const WalkRequest& request,
                                             const RevisionVisitor& visitor, async::FanOut* fan_out = nullptr);

/// A file's bytes; nothing when the file cannot be read (absent, not a
/// regular file, unreadable on disk), and callers word their own refusal;
/// the error of a repository that failed the read of a pinned file (a pack
/// index Git would not use, an object over its bound, the call's budget
/// spent), which names its cause and is never a missing file.
using RevisionRead = Expected<std::optional<LimitedRead>, GitAdapterError>;

/// At most `bound` bytes of a working-tree file; one whose size is past
/// `bound` when it is opened reads as cut, without a byte read. Of a pinned
/// file, every byte when its size is within the readable bound (truncated =
/// longer than `bound`), else nothing is inflated.
RevisionRead read_in_revision(const ToolCallContext& context, const ResolvedPath& path, std::uint64_t bound);
RevisionRead read_entry_in_revision(const ToolCallContext& context, const RevisionEntry& entry, std::uint64_t bound);

/// Whether a failed read of one file among many (the files a search or a
/// link tool reads) fails the whole call: the repository could not serve
/// it (a pack index Git would not use, a special file, resources run
/// out), the call's budget is spent, or the run is cancelled; a result
/// without the file would hide that it was never read. A file over its own
/// bound, or an object missing as in a partial clone, is passed over like
/// a file too large to read.
bool read_error_ends_call(const GitAdapterError& error);

/// The refusal of a pinned file's read that the repository failed, naming
/// the file.
ToolRefusal revision_read_refusal(const ToolCallContext& context, const ResolvedPath& path,
                                  const GitAdapterError& error);

/// A result for the context's call, source and revision, carrying `payload`.
plexa::source::SourceToolResultV1 new_tool_result(const ToolCallContext& context,
                                                  plexa::source::SourceToolPayloadV1 payload);

/// Records the read in the run's ledger first (a changed file is refused
/// even when the evidence id then fails), then cites it under the call's
/// `index`th evidence id. A diff chunk passes what it `compared`.
Expected<plexa::source::SourceEvidenceRecordV1, ToolRefusal> make_evidence_record(
    const ToolCallContext& context, std::uint64_t index, const ResolvedPath& path, std::string_view content_hash,
    std::string payload, std::uint32_t start_line, std::uint32_t end_line, std::string_view compared = {});

Expected<std::string, ToolRefusal> evidence_id_at(const ToolCallContext& context, std::uint64_t index);

}  // namespace orvel::source_client
