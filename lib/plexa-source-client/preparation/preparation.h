#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/expected.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/source/tool_name.h"
#include "lib/plexa-source-client/admission/path_map.h"
#include "lib/plexa-source-client/admission/refusal.h"
#include "lib/plexa-source-client/git/attached_git_dir.h"
#include "lib/plexa-source-client/ports/file_system.h"

/// What a source is advertised with before a session starts: the tools it
/// serves, its policy hash and a fingerprint of its content.
namespace orvel::source_client {

/// The tools a source of `kind` serves, in the order they are advertised.
std::vector<plexa::source::SourceToolNameV1> source_tools(plexa::source::SourceKindV1 kind);

/// The advertised record without its content digest.
plexa::source::AdvertisedSourceV1 advertised_source(const SourceEntry& entry, const std::string& source_id);

/// The registered root with every link resolved, or the refusal "the
/// registered local root does not resolve" (no source id: callers set their
/// own context); the system's error text is not kept.
Expected<std::filesystem::path, ToolRefusal> resolve_registered_root(const FileSystem& fs,
                                                                     const std::filesystem::path& root);

/// How a source the session attached stopped being the one it serves.
enum class SourceLoss : std::uint8_t {
  FolderGone,
  /// Its path names another directory now.
  FolderChanged,
  /// Its `.git` was removed, or leads to nothing.
  RepositoryGone,
  /// Its `.git` leads to another repository now.
  RepositoryChanged,
};

/// The first loss found of one source, by a job's grant check or a call on
/// any thread, kept until the terminal is told of it, once.
class LossNotice {
 public:
  /// Records `loss` unless one was found before.
  void found(SourceLoss loss);
  /// The loss found, the first time it is asked for after it was found.
  std::optional<SourceLoss> take_untold();

 private:
  // 0 while nothing is lost, then 1 + the loss, then kTold.
  static constexpr int kTold = 0xff;
  std::atomic<int> state_{0};
};

/// A source as the session attached it: its folder, resolved once and held
/// open for the whole session, so that a path that comes to name another
/// directory is never followed.
struct SourceAnchor {
  /// The registered root as it resolved at attach: absolute, canonical.
  std::filesystem::path root;
  std::shared_ptr<const HeldRoot> held;
  /// A Git source's Git directory, found through its `.git` at attach.
  std::shared_ptr<const AttachedGitDir> git_dir;
  std::shared_ptr<LossNotice> loss = std::make_shared<LossNotice>();
};

/// Whether the folder held as `held` (and a Git source's directory held as
/// `git_dir`) is still what its path leads to; how it was lost if not. A
/// loss is found only on proof: the folder or `.git` names nothing (ENOENT,
/// ENOTDIR), `.git` is neither a Git directory nor a pointer file, or a
/// path leads to another device and inode. A look that proves nothing (no
/// descriptor or memory left, EACCES, EIO) is the error: the step that
/// looked fails alone with its reason (`reason_of`), and the next looks
/// again.
Result<std::optional<SourceLoss>> source_loss(const HeldRoot& held, const AttachedGitDir* git_dir);

/// Resolves the registered root and holds it (and a Git source's Git
/// directory); the refusal of `resolve_registered_root` when the root does
/// not resolve. A source that would take one of the descriptors a session
/// of `workers` keeps free (`descriptors_kept_free`), or finds none left,
/// is refused with the category `CannotHold`.
Expected<SourceAnchor, ToolRefusal> anchor_source(const FileSystem& fs, const SourceEntry& entry,
                                                  std::size_t workers = 1);

/// Compiles the policy (for every kind, so a bad pattern refuses a Git source
/// too), resolves and holds the root and computes the content digest below
/// it: the HEAD commit's for a Git source, the folder's otherwise, with the
/// two bounds and the stop check handed to it, on up to `lanes` threads of
/// the blocking pool it runs on (the session's workers, for whose calls
/// descriptors are kept free). The first failing step refuses, with the
/// source id set. The source as it was attached goes to `anchor`, if given.
Expected<plexa::source::AdvertisedSourceV1, ToolRefusal> prepare_source(
    const SourceEntry& entry, const std::string& source_id, const FileSystem& fs,
    std::uint64_t max_readable_file_bytes, std::uint64_t max_digest_entries, std::function<bool()> stop,
    std::size_t lanes = 1, SourceAnchor* anchor = nullptr);

}  // namespace orvel::source_client
