/*
 * Computes a content digest for a source subtree. It walks the subtree collecting files,
 * directories, depth cuts and unreadable directories, sorts them by path and kind, then feeds a
 * domain tag plus each entry's tag, path hash, size and content hash into one SHA-256. A walk that
 * runs out of budget still yields a digest, marked unbounded, and cancellation is checked between
 * entries and between read pieces. git_source_revision instead hashes the HEAD commit id under the
 * same domain.
 */
#include "lib/plexa-source-client/digest.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/sha256.h"
#include "lib/plexa-source-client/git_objects.h"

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

// Files are read in 64 KiB pieces through one buffer that is reused for every file.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Ordered as their tags sort, so that equal paths sort by tag.
enum class EntryKind { DepthCut, Directory, File, UnreadableDirectory };

// Each tag's length is spelled out so that its trailing zero byte is included; a literal without a
// length would stop before it.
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
  // Reached only for a value outside the enumerators, and gives an empty tag.
  return {};
}

struct DigestEntry {
  std::string logical_path;
  EntryKind kind;
  // This is the size seen during the walk, not the number of bytes read later.
  std::uint64_t size = 0;  // files only
};

// Feeds the size as eight bytes, most significant first; for example, 258 becomes 00 00 00 00 00
// 00 01 02.
void feed_size(Sha256& hasher, std::uint64_t size) {
  std::array<std::uint8_t, 8> bytes;
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size);
    size >>= 8;
  }
  hasher.update(bytes);
}

/// A file's content part: its marker and the digest of every byte read, or
/// "unreadable" when it cannot be opened or read to the end.
Expected<void, ToolRefusal> feed_content(Sha256& hasher, const WalkContext& context, const std::string& logical,
                                         std::uint64_t oversize_bound, std::vector<char>& piece) {
  // A failure to open is not an error: the entry is hashed as unreadable and the digest goes on.
  auto reader = context.file_system.open_read_beneath(context.root, logical);
  if (!reader) {
    hasher.update(kUnreadable);
    return {};
  }
  Sha256 content;
  std::uint64_t total = 0;
  while (true) {
    // Cancelling mid-file returns a refusal, whereas a read error is only hashed as unreadable.
    if (context.cancelled && context.cancelled()) return cancelled_refusal(context.source_id);
    auto n = (*reader)->read(std::span(piece.data(), piece.size()));
    if (!n) {
      hasher.update(kUnreadable);
      return {};
    }
    if (*n == 0) break;
    content.update(std::string_view(piece.data(), *n));
    total += *n;
  }
  // The marker depends on the bytes actually read, so a file that grew past the bound after the
  // walk is still marked oversize. The content hash is fed in either case.
  hasher.update(total > oversize_bound ? kOversize : kContent);
  hasher.update(content.finish());
  return {};
}

ToolRefusal unavailable(std::string_view message, const std::string& source_id) {
  return make_refusal(SourceErrorCodeV1::source_unavailable, message, source_id, std::nullopt, std::nullopt);
}

}  // namespace

Expected<std::string, ToolRefusal> compute_content_digest(const WalkContext& context, const ResolvedPath& start,
                                                          std::uint64_t oversize_bound) {
  auto cancelled = [&] { return context.cancelled && context.cancelled(); };
  if (cancelled()) return cancelled_refusal(context.source_id);

  std::vector<DigestEntry> entries;
  const auto keep_entry = [&](const WalkEntry& e) {
    // Any walk entry that is not a regular file is recorded as a directory.
    entries.push_back({e.logical_path, e.kind == FileKind::File ? EntryKind::File : EntryKind::Directory,
                       e.byte_size});
    return false;
  };
  const auto keep_event = [&](const WalkEvent& e) {
    entries.push_back({e.logical_path,
                       e.kind == WalkEvent::Kind::DepthCut ? EntryKind::DepthCut : EntryKind::UnreadableDirectory, 0});
  };
  bool unbounded = false;
  auto walked = walk_source(context, {start, 512, true}, keep_entry, keep_event);
  if (!walked.ok()) {
    // Only budget exhaustion is tolerated. The entries gathered so far are still digested, and the
    // unbounded marker keeps the result distinct from a complete walk's digest.
    if (walked.error().error.code != SourceErrorCodeV1::source_budget_exhausted) return std::move(walked).error();
    unbounded = true;
  }
  // Sorting makes the digest independent of walk order, and equal paths order by EntryKind, whose
  // enumerators follow the tags' byte order.
  std::sort(entries.begin(), entries.end(), [](const DigestEntry& a, const DigestEntry& b) {
    if (a.logical_path != b.logical_path) return a.logical_path < b.logical_path;
    return a.kind < b.kind;
  });

  Sha256 hasher;
  hasher.update(kDomain);
  std::vector<char> piece(kPieceBytes);
  for (const DigestEntry& entry : entries) {
    if (cancelled()) return cancelled_refusal(context.source_id);
    hasher.update(tag_of(entry.kind));
    // Hashing the path first turns it into a fixed 32 bytes, whatever its length.
    hasher.update(sha256(entry.logical_path));
    if (entry.kind != EntryKind::File) continue;
    feed_size(hasher, entry.size);
    auto fed = feed_content(hasher, context, entry.logical_path, oversize_bound, piece);
    if (!fed.ok()) return std::move(fed).error();
  }
  if (unbounded) hasher.update(kUnbounded);
  // This check catches a cancel that arrives after the final entry, before the digest is returned.
  if (cancelled()) return cancelled_refusal(context.source_id);
  return sha256_prefixed(hasher.finish());
}

// Hashes the HEAD commit's hex id under the domain and the git-commit tag, which keeps it apart
// from content digests. A root that is not a repository, or a HEAD that names no commit, becomes a
// source_unavailable refusal.
Expected<std::string, ToolRefusal> git_source_revision(const std::filesystem::path& root,
                                                       const std::string& source_id) {
  auto repo = GitRepository::open(root);
  if (!repo.ok()) return unavailable("the registered root is not a Git repository", source_id);
  auto commit = head_commit(*repo);
  if (!commit.ok()) return unavailable("the repository's HEAD does not name a commit", source_id);
  Sha256 hasher;
  hasher.update(kDomain);
  hasher.update(kGitCommit);
  hasher.update(sha256(object_id_hex(*commit)));
  return sha256_prefixed(hasher.finish());
}

}  // namespace orvel::source_client
