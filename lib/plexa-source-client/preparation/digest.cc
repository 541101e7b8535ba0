#include "lib/plexa-source-client/preparation/digest.h"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/sha256.h"
#include "lib/plexa-source-client/git/git_mapped_files.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/git/git_repository_pool.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;

// Every part below has a fixed length or ends in a zero byte, so nothing
// else separates the entries.
constexpr std::string_view kDomain{"plexa.source-content/v1\0", 24};
constexpr std::string_view kContent{"content\0", 8};
constexpr std::string_view kOversize{"oversize\0", 9};
constexpr std::string_view kUnreadable{"unreadable\0", 11};
constexpr std::string_view kUnbounded{"digest-unbounded\0", 17};
constexpr std::string_view kGitCommit{"git-commit\0", 11};

constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::size_t kFilesPerDigestTask = 16;

// Ordered as their tags sort, so that equal paths sort by tag.
enum class EntryKind { DepthCut, Directory, File, UnreadableDirectory };

std::string_view tag_of(EntryKind kind) {
  switch (kind) {
    case EntryKind::DepthCut:
      return {"depth-cut\0", 10};
    case EntryKind::Directory:
      return {"dir\0", 4};
    case EntryKind::File:
      return {"file\0", 5};
    case EntryKind::UnreadableDirectory:
      return {"unreadable-dir\0", 15};
  }
  return {};
}

/// A file's content part, hashed on whichever lane gets to it first.
struct ContentPart {
  async::WorkClaim claim;
  enum class Outcome { Unreadable, Content, Oversize, Cancelled } outcome = Outcome::Unreadable;
  Sha256Digest hash{};
  /// What the hashing threw (a substitute file system may throw), for the
  /// feeding to rethrow.
  std::exception_ptr failure;

  /// Runs `step` as the claim's owner.
  template <class F>
  void hash_with(F&& step) {
    try {
      step();
    } catch (...) {
      failure = std::current_exception();
    }
    claim.finish();
  }
};

struct DigestEntry {
  std::string logical_path;
  EntryKind kind;
  std::uint64_t size = 0;                 // files only
  std::shared_ptr<ContentPart> content;  // files only
};

void feed_size(Sha256& hasher, std::uint64_t size) {
  std::array<std::uint8_t, 8> bytes;
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size);
    size >>= 8;
  }
  hasher.update(bytes);
}

/// Reads the file at `logical` to its end through `piece`, hashing every
/// byte, into `part`. A file is never held whole.
void hash_content(ContentPart& part, const WalkContext& context, const HeldRoot& root, const std::string& logical,
                  std::uint64_t oversize_bound, std::span<char> piece) {
  using Outcome = ContentPart::Outcome;
  // A digest already cancelled opens nothing more.
  if (context.cancelled && context.cancelled()) {
    part.outcome = Outcome::Cancelled;
    return;
  }
  auto reader = root.open_read(logical);
  if (!reader) {
    part.outcome = Outcome::Unreadable;
    return;
  }
  Sha256 content;
  std::uint64_t total = 0;
  while (true) {
    if (context.cancelled && context.cancelled()) {
      part.outcome = Outcome::Cancelled;
      return;
    }
    auto n = (*reader)->read(piece);
    if (!n) {
      part.outcome = Outcome::Unreadable;
      return;
    }
    if (*n == 0) break;
    content.update(std::string_view(piece.data(), *n));
    total += *n;
  }
  part.outcome = total > oversize_bound ? Outcome::Oversize : Outcome::Content;
  part.hash = content.finish();
}

/// The content part as the digest's input spells it; false when the
/// hashing saw the cancellation.
bool feed_content(Sha256& hasher, const ContentPart& part) {
  using Outcome = ContentPart::Outcome;
  switch (part.outcome) {
    case Outcome::Cancelled:
      return false;
    case Outcome::Unreadable:
      hasher.update(kUnreadable);
      return true;
    case Outcome::Content:
    case Outcome::Oversize:
      hasher.update(part.outcome == Outcome::Oversize ? kOversize : kContent);
      hasher.update(part.hash);
      return true;
  }
  return true;
}

ToolRefusal unavailable(std::string_view message, const std::string& source_id) {
  return make_refusal(SourceErrorCodeV1::source_unavailable, message, source_id, std::nullopt, std::nullopt);
}

}  // namespace

Expected<std::string, ToolRefusal> compute_content_digest(const WalkContext& context, const ResolvedPath& start,
                                                          std::uint64_t oversize_bound) {
  auto cancelled = [&] { return context.cancelled && context.cancelled(); };
  if (cancelled()) return cancelled_refusal(context.source_id);

  // Every file's content part is independent of the rest, so the lanes hash
  // files as the walk hands them over, while the walk goes on; only the
  // feeding below follows the sorted order. Each lane streams through a
  // piece buffer of its own.
  const RootInUse root(context);
  std::vector<std::vector<char>> pieces(std::max<std::size_t>(context.lanes, 1));
  const auto hash_step = [&](ContentPart& part, const std::string& logical, std::size_t lane) {
    std::vector<char>& piece = pieces[lane];
    return [&part, &context, &root, &logical, oversize_bound, &piece] {
      if (piece.empty()) piece.resize(kPieceBytes);
      hash_content(part, context, *root, logical, oversize_bound, std::span(piece.data(), piece.size()));
    };
  };
  // The paths stay where they are while lanes read them.
  std::deque<DigestEntry> entries;
  // Declared after all that its tasks borrow, so that it is joined first.
  async::FanOut fan_out(context.lanes);
  // Files go to the lanes a batch at a time, which keeps the hand-over's
  // cost small beside a file's; a file the feeding below has already taken
  // is passed over, never waited for.
  std::vector<const DigestEntry*> batch;
  const auto post_batch = [&] {
    if (batch.empty()) return;
    fan_out.post([&hash_step, files = std::exchange(batch, {})](std::size_t lane) {
      for (const DigestEntry* file : files) {
        ContentPart& part = *file->content;
        if (part.claim.try_claim()) part.hash_with(hash_step(part, file->logical_path, lane));
      }
    });
  };

  const auto keep_entry = [&](const WalkEntry& e) {
    if (e.kind != FileKind::File) {
      entries.push_back({e.logical_path, EntryKind::Directory, 0, nullptr});
      return false;
    }
    batch.push_back(&entries.emplace_back(
        DigestEntry{e.logical_path, EntryKind::File, e.byte_size, std::make_shared<ContentPart>()}));
    if (batch.size() == kFilesPerDigestTask) post_batch();
    return false;
  };
  const auto keep_event = [&](const WalkEvent& e) {
    entries.push_back({e.logical_path,
                       e.kind == WalkEvent::Kind::DepthCut ? EntryKind::DepthCut : EntryKind::UnreadableDirectory, 0,
                       nullptr});
  };
  bool unbounded = false;
  auto walked = walk_source(context, {start, 512, true}, keep_entry, keep_event, &fan_out);
  post_batch();
  if (!walked.ok()) {
    if (walked.error().error.code != SourceErrorCodeV1::source_budget_exhausted) return std::move(walked).error();
    unbounded = true;
  }
  std::vector<const DigestEntry*> sorted;
  sorted.reserve(entries.size());
  for (const DigestEntry& entry : entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const DigestEntry* a, const DigestEntry* b) {
    if (a->logical_path != b->logical_path) return a->logical_path < b->logical_path;
    return a->kind < b->kind;
  });

  Sha256 hasher;
  hasher.update(kDomain);
  for (const DigestEntry* entry : sorted) {
    if (cancelled()) return cancelled_refusal(context.source_id);
    hasher.update(tag_of(entry->kind));
    hasher.update(sha256(entry->logical_path));
    if (entry->kind != EntryKind::File) continue;
    feed_size(hasher, entry->size);
    // Not yet taken by a helper: hashed here, on the caller's lane.
    ContentPart& part = *entry->content;
    if (part.claim.try_claim()) {
      part.hash_with(hash_step(part, entry->logical_path, 0));
    } else {
      fan_out.wait_helping(part.claim);
    }
    if (part.failure) std::rethrow_exception(part.failure);
    if (!feed_content(hasher, *entry->content)) return cancelled_refusal(context.source_id);
  }
  fan_out.join();
  if (unbounded) hasher.update(kUnbounded);
  if (cancelled()) return cancelled_refusal(context.source_id);
  return sha256_prefixed(hasher.finish());
}

Expected<std::string, ToolRefusal> git_source_revision(const std::filesystem::path& root,
                                                       const std::string& source_id) {
  // Counted among the repositories the process holds while it is open.
  const auto pool = std::make_shared<GitRepositoryPool>();
  const GitReadCutCheck cut_check;
  auto repo = pool->lease(root);
  if (!repo.ok()) {
    if (repo.error().names_its_reason()) return unavailable(repo.error().message(), source_id);
    return unavailable("the registered root is not a Git repository", source_id);
  }
  auto commit = head_commit(*repo);
  if (cut_check.cut()) return unavailable(GitAdapterError::mapped_file_cut().message(), source_id);
  if (!commit.ok()) {
    if (commit.error().names_its_reason()) return unavailable(commit.error().message(), source_id);
    if (commit.error().kind() == GitAdapterError::Kind::ObjectTooLarge) {
      return unavailable("the repository's HEAD commit is larger than " + std::to_string(commit.error().limit()) +
                             " bytes",
                         source_id);
    }
    return unavailable("the repository's HEAD does not name a commit", source_id);
  }
  Sha256 hasher;
  hasher.update(kDomain);
  hasher.update(kGitCommit);
  hasher.update(sha256(object_id_hex(*commit)));
  return sha256_prefixed(hasher.finish());
}

}  // namespace orvel::source_client
