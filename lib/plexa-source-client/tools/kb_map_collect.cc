/*
 * Builds the entry list of a knowledge-base map from either the pinned commit's tree or a walk of
 * the working tree, passing every entry found through a Kept accumulator that drops names the
 * protocol cannot carry, oversized files and non-text files, and adds every parent directory of a
 * kept file. Both collectors finish with Kept::take, so entries come out in std::map order of
 * path. A Git error, a failed walk or any walk event becomes a refusal whose message starts with
 * kNotBuilt, so no map is made from part of a tree. Rendering and worker-pool failures are turned
 * into refusals here too.
 */
#include "lib/plexa-source-client/tools/kb_map_collect.h"

#include <map>
#include <utility>

#include "lib/plexa-protocol/source/validate.h"
#include "lib/plexa-source-client/git/git_objects.h"
#include "lib/plexa-source-client/tools/content.h"
#include "lib/plexa-source-client/walk/walk.h"

namespace orvel::source_client {

using namespace plexa::source;
using kb_map::MapEntry;

namespace {

constexpr std::string_view kNotBuilt = "the knowledge-base map could not be built: ";

ToolRefusal not_built(SourceErrorCodeV1 code, std::string_view why, const std::string& source_id,
                      std::optional<std::string> logical_path = std::nullopt) {
  return make_refusal(code, std::string(kNotBuilt) + std::string(why), source_id, std::move(logical_path),
                      std::nullopt);
}

// NotARepository becomes source_unavailable and TooManyTreeEntries becomes
// source_budget_exhausted; every other Git error kind keeps the source_tool_denied default.
ToolRefusal git_not_built(const GitAdapterError& error, const std::string& source_id) {
  SourceErrorCodeV1 code = SourceErrorCodeV1::source_tool_denied;
  if (error.kind() == GitAdapterError::Kind::NotARepository) code = SourceErrorCodeV1::source_unavailable;
  if (error.kind() == GitAdapterError::Kind::TooManyTreeEntries) code = SourceErrorCodeV1::source_budget_exhausted;
  return not_built(code, error.message(), source_id);
}

// An event with an empty logical path is about the root itself; otherwise Unreadable gets the
// "could not be listed" message and any other event kind gets the depth message, both carrying the
// directory's path.
ToolRefusal event_not_built(const WalkEvent& event, const std::string& source_id) {
  if (event.logical_path.empty())
    return not_built(SourceErrorCodeV1::source_unavailable, "the source root could not be listed", source_id);
  const std::string why = event.kind == WalkEvent::Kind::Unreadable
                              ? "directory " + event.logical_path + " could not be listed"
                              : "directory " + event.logical_path + " is deeper than the map can reach";
  return not_built(SourceErrorCodeV1::source_unavailable, why, source_id, event.logical_path);
}

/// The kept entries by path: directories, and the files a reviewer can read
/// with every directory above them.
class Kept {
 public:
  explicit Kept(std::uint64_t file_bound) : file_bound_(file_bound) {}

  // Directories are kept whatever the file bound, with size 0; a file that passes also brings in
  // each of its ancestor directories.
  void offer(std::string path, std::uint64_t bytes, bool is_directory) {
    // A name the protocol cannot carry would come back from the model in a
    // call that ends the session; source.list leaves such names out too.
    if (!validate_logical_path("logical_path", path)) return;
    if (is_directory) {
      entries_.insert_or_assign(path, MapEntry{path, 0, true});
      return;
    }
    // A dropped file adds no parents, so a directory holding only dropped files appears only if it
    // was offered itself.
    if (bytes > file_bound_ || has_extension_in(path, kNonTextExtensions)) return;
    // For "a/b/c.md" this adds "a" and "a/b"; try_emplace leaves an entry already at that path
    // unchanged.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string parent = path.substr(0, slash);
      entries_.try_emplace(parent, MapEntry{parent, 0, true});
    }
    entries_.insert_or_assign(path, MapEntry{path, bytes, false});
  }

  // Rvalue-qualified because it moves the entries out; the Kept is spent afterwards.
  KbMapEntries take() && {
    auto entries = std::make_shared<std::vector<MapEntry>>();
    entries->reserve(entries_.size());
    for (auto& [path, entry] : entries_) entries->push_back(std::move(entry));
    return entries;
  }

 private:
  std::uint64_t file_bound_;
  std::map<std::string, MapEntry> entries_;
};

KbMapOutcome collect_working_tree(const KbMapCollectRequest& request, const FileSystem& file_system, Kept kept) {
  // A build is never cancelled from inside: a later job still wants it.
  const WalkContext context{file_system, request.policy,  request.root,          request.source_id,
                            [] { return false; }, kKbMapMaxEntries, 1, request.held_root.get()};
  // Only the first event is kept, and any event at all refuses the map even when the walk itself
  // succeeded.
  std::optional<WalkEvent> first_event;
  auto walked = walk_source(
      context, {{"", "", request.root}, kKbMapDepth, true},
      [&](const WalkEntry& entry) {
        kept.offer(entry.logical_path, entry.byte_size, entry.kind == FileKind::Directory);
        return false;
      },
      [&](const WalkEvent& event) {
        if (!first_event) first_event = event;
      });
  // A failed walk keeps its own error code and message, behind the kNotBuilt prefix.
  if (!walked) return not_built(walked.error().error.code, walked.error().error.message, request.source_id);
  if (first_event) return event_not_built(*first_event, request.source_id);
  return std::move(kept).take();
}

// Opens the pin's repository and lists the commit's tree from its root with the map's entry and
// depth limits; each listed entry is offered in the order the listing returns it.
KbMapOutcome collect_pinned_tree(const KbMapCollectRequest& request, const PinnedGitRevision& pin, Kept kept) {
  auto repo = pin.open_repository();
  if (!repo) return git_not_built(repo.error(), request.source_id);
  const TreeListLimits limits{true, kKbMapMaxEntries, kKbMapMaxEntries, kKbMapDepth, true, true};
  auto listed = list_revision_tree(*repo, pin.pin.commit, "", request.policy, limits);
  if (!listed) return git_not_built(listed.error(), request.source_id);
  for (RevisionTreeEntry& entry : *listed)
    kept.offer(std::move(entry.path), entry.size, entry.kind == FileKind::Directory);
  return std::move(kept).take();
}

}  // namespace

KbMapOutcome collect_kb_map(const KbMapCollectRequest& request, const FileSystem& file_system,
                            std::uint64_t file_bound) {
  // When a pin is present, the working tree and `file_system` are not read at all.
  if (request.pin) return collect_pinned_tree(request, *request.pin, Kept(file_bound));
  return collect_working_tree(request, file_system, Kept(file_bound));
}

Expected<std::string, ToolRefusal> render_kb_map(const std::string& source_id, const std::vector<MapEntry>& entries,
                                                 std::uint64_t budget) {
  auto map = kb_map::render_map(entries, budget);
  if (map) return std::move(map).value();
  // BudgetBelowFrame becomes source_budget_exhausted; every other render error becomes
  // source_unavailable.
  const SourceErrorCodeV1 code = map.error().kind() == kb_map::MapRenderError::Kind::BudgetBelowFrame
                                     ? SourceErrorCodeV1::source_budget_exhausted
                                     : SourceErrorCodeV1::source_unavailable;
  return make_refusal(code, "the knowledge-base map could not be rendered: " + map.error().message(), source_id,
                      std::nullopt, std::nullopt);
}

ToolRefusal kb_map_pool_error(const std::string& source_id) {
  return make_refusal(SourceErrorCodeV1::source_client_disconnected,
                      "the source client's worker pool could not build the knowledge-base map", source_id,
                      std::nullopt, std::nullopt);
}

}  // namespace orvel::source_client
