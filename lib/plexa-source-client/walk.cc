/*
 * Walks a working-tree directory depth-first in name order, handing each admitted file, and on
 * request each admitted directory, to a visitor that can stop the walk by returning true. A Walker
 * holds the per-walk state: a stack of .gitignore matchers that grows and shrinks with the
 * recursion, so each path is judged by the ignore files of the directories it lies under, and a
 * count of examined entries checked against the budget. Unreadable directories and directories cut
 * off by the depth limit are reported through the optional event sink instead of failing the walk;
 * cancellation and the entry budget end it with a refusal.
 */
#include "lib/plexa-source-client/walk.h"

#include <algorithm>
#include <utility>

#include "lib/base/utf8.h"
#include "lib/plexa-source-client/gitignore.h"

namespace orvel::source_client {
namespace {

using plexa::source::SourceErrorCodeV1;

// A `.gitignore` longer than this is read up to here.
constexpr std::uint64_t kMaxGitignoreBytes = 1 << 20;

// At the source root the logical path is empty, so children are bare names: "" and "a" give "a",
// while "src" and "a" give "src/a".
std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

/// One call's state: the `.gitignore` matchers of the directories it is in
/// and the examined-entries count.
class Walker {
 public:
  Walker(const WalkContext& context, const WalkRequest& request, const WalkVisitor& visitor,
         const WalkEventSink& events)
      : context_(context), request_(request), visitor_(visitor), events_(events) {}

  Expected<bool, ToolRefusal> walk_directory(const std::string& logical, const std::filesystem::path& disk,
                                             std::uint32_t depth) {
    // The directory's own .gitignore is pushed before its entries are judged and popped once they
    // are done, so siblings never see each other's rules; a failed load pushes nothing, so nothing
    // is popped.
    const bool pushed = context_.policy.respect_gitignore && load_gitignore(logical, disk);
    auto result = list_and_visit(logical, disk, depth);
    if (pushed) gitignore_.pop();
    return result;
  }

 private:
  Expected<bool, ToolRefusal> list_and_visit(const std::string& logical, const std::filesystem::path& disk,
                                             std::uint32_t depth) {
    // An unreadable directory is reported and skipped, and the walk goes on with its siblings
    // instead of refusing.
    auto listed = context_.file_system.read_dir_beneath(context_.root, logical);
    if (!listed) {
      if (events_) events_({WalkEvent::Kind::Unreadable, logical});
      return false;
    }
    std::vector<DirEntry>& entries = *listed;
    // Name order makes visits, budget cuts and stops land the same way on every run.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& entry : entries) {
      // Every listed entry counts against the budget, including ignored, excluded, link and
      // special entries; cancellation is polled only on every 64th.
      ++examined_;
      if (examined_ % 64 == 0 && context_.cancelled && context_.cancelled()) {
        return cancelled_refusal(context_.source_id);
      }
      if (examined_ > context_.max_entries) {
        return make_refusal(SourceErrorCodeV1::source_budget_exhausted,
                            "this call would examine more than " + std::to_string(context_.max_entries) +
                                " entries; narrow the prefix, the depth, or the path filter",
                            context_.source_id, std::nullopt, std::nullopt);
      }
      const std::string child = child_path(logical, entry.name);
      const FileKind kind = entry.metadata.kind;
      if (kind == FileKind::File) {
        if (file_visible(child) && visitor_({child, disk / entry.name, entry.metadata.len, FileKind::File})) {
          return true;
        }
      } else if (kind == FileKind::Directory && directory_enterable(child)) {
        const std::filesystem::path child_disk = disk / entry.name;
        // A directory is visited before its contents, and only when it is enterable and its path
        // also passes the file rule.
        if (request_.include_directories && passes_file_rule(child) &&
            visitor_({child, child_disk, 0, FileKind::Directory})) {
          return true;
        }
        // Depth counts the levels listed from the start: depth 1 lists the start alone, depth 2
        // also lists its subdirectories, and each recursion passes one less.
        if (depth >= 2) {
          auto below = walk_directory(child, child_disk, depth - 1);
          // A refusal or a stop from below ends this level too, unwinding up to walk_source.
          if (!below.ok() || *below) return below;
        } else if (events_) {
          look_past_depth(child, child_disk);
        }
      }
      // Links and special files are never visited, whatever they point at.
    }
    return false;
  }

  bool passes_file_rule(const std::string& logical) const { return file_admitted(context_.policy, logical); }

  bool file_visible(const std::string& logical) const {
    return passes_file_rule(logical) && !gitignore_.ignored(logical, false);
  }

  bool directory_enterable(const std::string& logical) const {
    return admit_directory(context_.policy, logical) && !gitignore_.ignored(logical, true);
  }

  /// A directory at the depth limit is listed once, uncounted, to tell the
  /// caller whether the limit hid something it would have been shown.
  void look_past_depth(const std::string& logical, const std::filesystem::path& disk) {
    // These children neither count against the budget nor are checked for cancellation; an
    // unreadable directory is reported as the walk would report it.
    auto listed = context_.file_system.read_dir_beneath(context_.root, logical);
    if (!listed) {
      events_({WalkEvent::Kind::Unreadable, logical});
      return;
    }
    const bool pushed = context_.policy.respect_gitignore && load_gitignore(logical, disk);
    // Something is hidden when a child would have been visited one level deeper: a visible file,
    // or, with include_directories, a directory that is enterable and passes the file rule. The
    // child's .gitignore is pushed first so its rules apply.
    const bool hides_something = std::any_of(listed->begin(), listed->end(), [&](const DirEntry& entry) {
      const std::string child = child_path(logical, entry.name);
      if (entry.metadata.kind == FileKind::File) return file_visible(child);
      return entry.metadata.kind == FileKind::Directory && request_.include_directories &&
             directory_enterable(child) && passes_file_rule(child);
    });
    if (pushed) gitignore_.pop();
    if (hides_something) events_({WalkEvent::Kind::DepthCut, logical});
  }

  bool load_gitignore(const std::string& logical, const std::filesystem::path& disk) {
    // A missing, unreadable, invalid-UTF-8 or unbuildable .gitignore adds no level, so the caller
    // must not pop; at most 1 << 20 bytes (1 MiB) are read, so a longer file is judged by its
    // first MiB.
    auto read = context_.file_system.read_limited(disk / ".gitignore", kMaxGitignoreBytes);
    if (!read || !is_valid_utf8(read->bytes)) return false;
    auto matcher = GitignoreMatcher::build(read->bytes);
    if (!matcher) return false;
    gitignore_.push(logical, std::move(*matcher));
    return true;
  }

  const WalkContext& context_;
  const WalkRequest& request_;
  const WalkVisitor& visitor_;
  const WalkEventSink& events_;
  GitignoreStack gitignore_;
  std::uint64_t examined_ = 0;
};

}  // namespace

// Cancellation reaches the run with the code of a disconnected client.
ToolRefusal cancelled_refusal(const std::string& source_id) {
  return make_refusal(SourceErrorCodeV1::source_client_disconnected, "this run was cancelled", source_id,
                      std::nullopt, std::nullopt);
}

Expected<bool, ToolRefusal> walk_source(const WalkContext& context, const WalkRequest& request,
                                        const WalkVisitor& visitor, const WalkEventSink& events) {
  Walker walker(context, request, visitor, events);
  // Returns true when the visitor stopped the walk and false when the walk ran to the end.
  return walker.walk_directory(request.start.target_logical_path, request.start.path, request.depth);
}

Expected<std::vector<WalkEntry>, ToolRefusal> walk_collect(const WalkContext& context, const WalkRequest& request) {
  std::vector<WalkEntry> entries;
  // The visitor never stops the walk and no event sink is given, so the result is either every
  // visible entry or a refusal.
  auto walked = walk_source(context, request, [&](const WalkEntry& entry) {
    entries.push_back(entry);
    return false;
  });
  if (!walked.ok()) return std::move(walked).error();
  return entries;
}

}  // namespace orvel::source_client
