/*
 * Turns a registered source entry into what the session advertises: the tools for its kind, its
 * policy hash and a content digest. prepare_source first compiles the policy. It then anchors the
 * source, holding its root open and, for Git, its Git directory too. It takes the digest through
 * that anchor and hands the anchor out only once the digest succeeds. Anchoring refuses with
 * CannotHold when descriptors run out, or when a held descriptor falls among those the session
 * keeps free. source_loss checks a held source's standing, and LossNotice lets the first loss
 * found be taken once across threads.
 */
#include "lib/plexa-source-client/preparation/preparation.h"

#include <cerrno>
#include <utility>

#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/preparation/descriptor_budget.h"
#include "lib/plexa-source-client/preparation/digest.h"

namespace orvel::source_client {

using plexa::source::AdvertisedSourceV1;
using plexa::source::SourceErrorCodeV1;
using plexa::source::SourceKindV1;
using plexa::source::SourceToolNameV1;

// Every kind gets list, search, read and structure. Obsidian adds links, and Git adds diff and
// history.
std::vector<SourceToolNameV1> source_tools(SourceKindV1 kind) {
  std::vector<SourceToolNameV1> tools = {SourceToolNameV1::source_list, SourceToolNameV1::source_search,
                                         SourceToolNameV1::source_read, SourceToolNameV1::source_structure};
  if (kind == SourceKindV1::obsidian) tools.push_back(SourceToolNameV1::obsidian_links);
  if (kind == SourceKindV1::git) {
    tools.push_back(SourceToolNameV1::git_diff);
    tools.push_back(SourceToolNameV1::git_history);
  }
  return tools;
}

AdvertisedSourceV1 advertised_source(const SourceEntry& entry, const std::string& source_id) {
  // The content digest is left empty here for prepare_source to fill in.
  return {source_id, entry.kind, source_tools(entry.kind), adapter_policy_hash(entry.policy, entry.kind),
          std::nullopt};
}

Expected<std::filesystem::path, ToolRefusal> resolve_registered_root(const FileSystem& fs,
                                                                     const std::filesystem::path& root) {
  Result<std::filesystem::path> canonical = fs.canonicalize(root);
  // The refusal carries no source id, and prepare_source stamps one on anchor refusals.
  if (!canonical) {
    return make_refusal(SourceErrorCodeV1::source_unavailable, "the registered local root does not resolve",
                        std::nullopt, std::nullopt, std::nullopt);
  }
  return std::move(canonical).value();
}

void LossNotice::found(SourceLoss loss) {
  // A state of 0 means nothing has been found and a loss is stored as 1 + its value. Only the
  // first loss is kept, and once the state is kTold nothing more is recorded.
  int none = 0;
  state_.compare_exchange_strong(none, 1 + static_cast<int>(loss));
}

std::optional<SourceLoss> LossNotice::take_untold() {
  int seen = state_.load();
  // The weak exchange may fail spuriously or lose to another thread, in which case `seen` reloads
  // and the loop retries. Exactly one caller takes a given loss.
  while (seen != 0 && seen != kTold) {
    if (state_.compare_exchange_weak(seen, kTold)) return static_cast<SourceLoss>(seen - 1);
  }
  return std::nullopt;
}

Result<std::optional<SourceLoss>> source_loss(const HeldRoot& held, const AttachedGitDir* git_dir) {
  // The folder is checked first, so a gone or changed folder is reported before the repository is
  // looked at.
  Result<RootStanding> folder = held.standing();
  if (!folder) return std::move(folder).error();
  switch (*folder) {
    case RootStanding::Held:
      break;
    case RootStanding::Gone:
      return std::optional(SourceLoss::FolderGone);
    case RootStanding::Changed:
      return std::optional(SourceLoss::FolderChanged);
  }
  const std::optional<int> root_fd = held.descriptor();
  // The repository is checked only when a Git directory is attached and the root has a descriptor.
  if (git_dir == nullptr || !root_fd) return std::optional<SourceLoss>();
  Result<RootStanding> repository = git_dir->standing_from(*root_fd);
  if (!repository) return std::move(repository).error();
  switch (*repository) {
    case RootStanding::Held:
      return std::optional<SourceLoss>();
    case RootStanding::Gone:
      return std::optional(SourceLoss::RepositoryGone);
    case RootStanding::Changed:
      // A changed repository falls through to the final return.
      break;
  }
  return std::optional(SourceLoss::RepositoryChanged);
}

namespace {

constexpr std::string_view kNoDescriptorLeft =
    "this machine has no file descriptor left to hold the source open; raise the limit (`ulimit -n`) and "
    "restart `orvel tamsy connect` to serve it";

ToolRefusal cannot_hold() {
  return make_refusal(SourceErrorCodeV1::source_unavailable, kNoDescriptorLeft, std::nullopt, std::nullopt,
                      RefusalCategory::CannotHold);
}

// EMFILE means this process is out of descriptors, and ENFILE means the whole system is.
bool out_of_descriptors(const Error& error) { return error.os_code() == EMFILE || error.os_code() == ENFILE; }

/// Whether descriptor `fd` is one of those a session of `workers` keeps
/// free: descriptors are handed out lowest first, so one this high leaves
/// fewer than that many.
bool takes_a_kept_descriptor(int fd, std::size_t workers) {
  const std::optional<long> limit = open_file_limit();
  // Example: with a limit of 1024 and 4 workers, 72 are kept free, so fd 952 is refused (952 + 72
  // >= 1024) while fd 951 passes. When the limit cannot be read or is unlimited, nothing is
  // refused.
  return limit && fd + descriptors_kept_free(workers, *limit) >= *limit;
}

}  // namespace

Expected<SourceAnchor, ToolRefusal> anchor_source(const FileSystem& fs, const SourceEntry& entry,
                                                  std::size_t workers) {
  auto root = resolve_registered_root(fs, entry.root);
  if (!root) return std::move(root).error();
  SourceAnchor anchor;
  // Held by the registered path: a root that is a link when it is attached
  // serves, and the path is what later resolves to the same directory or
  // not.
  Result<std::unique_ptr<HeldRoot>> held = fs.try_hold_root(entry.root);
  // Other failures to hold fall back to fs.hold_root on the same path.
  if (!held && out_of_descriptors(held.error())) return cannot_hold();
  anchor.held = held ? std::shared_ptr<const HeldRoot>(std::move(held).value()) : fs.hold_root(entry.root);
  anchor.root = std::move(root).value();
  // A root without a descriptor skips both the kept-descriptor check and the Git attach.
  const std::optional<int> fd = anchor.held->descriptor();
  if (fd && takes_a_kept_descriptor(*fd, workers)) return cannot_hold();
  if (entry.kind == SourceKindV1::git && fd) {
    // A root without a Git directory the open can use is refused by the
    // open, as before.
    auto git_dir = AttachedGitDir::attach(*fd, anchor.root);
    // Any other attach failure leaves git_dir empty.
    if (!git_dir && out_of_descriptors(git_dir.error())) return cannot_hold();
    if (git_dir) {
      anchor.git_dir = std::move(git_dir).value();
      // The Git directory's own descriptor must also stay clear of the kept ones.
      if (takes_a_kept_descriptor(anchor.git_dir->descriptor(), workers)) return cannot_hold();
    }
  }
  return anchor;
}

Expected<AdvertisedSourceV1, ToolRefusal> prepare_source(const SourceEntry& entry, const std::string& source_id,
                                                         const FileSystem& fs, std::uint64_t max_readable_file_bytes,
                                                         std::uint64_t max_digest_entries,
                                                         std::function<bool()> stop, std::size_t lanes,
                                                         SourceAnchor* anchor_out) {
  auto policy = compile_adapter_policy(entry.policy, entry.kind);
  if (!policy) {
    return make_refusal(SourceErrorCodeV1::source_tool_denied, policy.error().display(), source_id, std::nullopt,
                        std::nullopt);
  }
  // The lanes count serves as the worker count for the descriptor check.
  auto anchor = anchor_source(fs, entry, lanes);
  if (!anchor) {
    ToolRefusal refusal = std::move(anchor).error();
    // Anchor refusals are built without a source id, so it is set here.
    refusal.error.source_id = source_id;
    return refusal;
  }
  const std::filesystem::path& root = anchor->root;
  Expected<std::string, ToolRefusal> digest = [&]() -> Expected<std::string, ToolRefusal> {
    if (entry.kind == SourceKindV1::git) {
      // The revision is read through the attached Git directory when there is one, and otherwise
      // from the resolved root.
      if (anchor->git_dir) return git_source_revision(anchor->git_dir->open_path(), source_id);
      return git_source_revision(root, source_id);
    }
    // The walk runs over the held root, and `stop` moves into the context as its cancellation
    // check.
    const WalkContext context{fs,    *policy, root, source_id, std::move(stop), max_digest_entries,
                              lanes, anchor->held.get()};
    // The walk starts at the root with empty logical paths, and max_readable_file_bytes marks
    // files as oversize.
    return compute_content_digest(context, {"", "", root}, max_readable_file_bytes);
  }();
  if (!digest) return std::move(digest).error();
  AdvertisedSourceV1 advertised = advertised_source(entry, source_id);
  advertised.content_digest = std::move(digest).value();
  // The anchor reaches the caller only on success. On any refusal above it is released along with
  // its held descriptors.
  if (anchor_out != nullptr) *anchor_out = std::move(anchor).value();
  return advertised;
}

}  // namespace orvel::source_client
