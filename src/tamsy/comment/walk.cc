/*
 * Follows a verdict's comment thread page by page, merges the pages into one thread and prints it.
 * walk_comment_pages fetches and decodes each page and hands it to CommentWalk::take_page.
 * take_page keeps the latest cursor, count and flags, and appends only roots whose ids were not
 * seen before. The loop stops when no cursor is left or kCommentPageCap pages are read. print_walk
 * rebuilds one thread from the kept roots, decodes it, prints it as text or JSON Lines, and writes
 * a resume command when a cursor remains.
 */
#include "src/tamsy/comment/walk.h"

#include <memory>
#include <unistd.h>
#include <utility>

#include "lib/base/json/json.h"
#include "lib/base/json/lenient_member.h"
#include "src/tamsy/cards/comment_render.h"
#include "src/tamsy/comment/requests.h"

namespace orvel {

namespace {

using nlohmann::ordered_json;

/// What the walk has gathered so far.
struct CommentWalk {
  // Cursor for the next page; if it is still set after the loop, the cap stopped the walk.
  std::optional<std::string> cursor;
  std::size_t pages_walked = 0;
  // Holds the id of every kept root and of all replies below it, so a root repeated on a later
  // page is dropped.
  std::unordered_set<std::string> seen_ids;
  std::vector<ordered_json> walked_roots;
  std::int64_t comment_count = 0;
  bool truncated = false;
  bool viewer_is_admin = false;

  void take_page(const CommentThreadDto& thread, const ordered_json& page) {
    ++pages_walked;
    cursor = thread.next_cursor;
    // Overwritten by each page, so the last page's count is the one printed.
    comment_count = thread.comment_count;
    // Both flags stay true once any page reports them.
    truncated = truncated || thread.truncated;
    viewer_is_admin = viewer_is_admin || thread.viewer_is_admin;
    // Only roots are tested: a reply is never dropped on its own. Records
    // may come in array form, so the raw shape is checked, not assumed.
    const ordered_json* comments = json::array_member(page, "comments");
    if (comments == nullptr) return;
    for (const ordered_json& root : *comments) {
      const std::string* id = json::string_member(root, "id");
      // A root without a string id is skipped as well as a repeated one.
      if (id == nullptr || seen_ids.contains(*id)) continue;
      // Reply ids are recorded too, so a later root carrying the id of an earlier reply is also
      // dropped.
      collect_comment_ids(root, seen_ids);
      walked_roots.push_back(root);
    }
  }
};

Status print_walk(const CommentWalk& walk, std::string_view public_id, std::string_view sort,
                  std::optional<std::int64_t> limit, Output& out, bool json) {
  // The merged thread is decoded before anything is printed; if it does not decode, the error is
  // returned and no output is written.
  ORVEL_ASSIGN_OR_RETURN(
      CommentThreadDto merged,
      decode_comment_thread(walked_thread_json(walk.comment_count, walk.truncated, walk.viewer_is_admin,
                                               walk.walked_roots)));
  if (json) {
    // Each kept root goes out as received, compact, one per line, in the order the pages gave
    // them.
    for (const ordered_json& root : walk.walked_roots) ORVEL_TRY(out.write_raw(json::to_compact(root) + "\n"));
    ordered_json summary = ordered_json::object();
    summary["truncated"] = merged.truncated;
    // Null when the walk reached the thread's last page.
    summary["next_cursor"] = walk.cursor ? ordered_json(*walk.cursor) : ordered_json(nullptr);
    summary["pages_walked"] = walk.pages_walked;
    ORVEL_TRY(out.write_raw(json::to_compact(summary) + "\n"));
  } else {
    ORVEL_TRY(render_comment_page(out, merged, std::nullopt));
  }
  // With no cursor left every page was read, so there is no notice.
  if (!walk.cursor) return {};
  std::string resume = comment_list_next_command(public_id, sort, limit, *walk.cursor);
  // Standard output stays pure JSON Lines for the script reading it.
  FdOutput err(STDERR_FILENO);
  // Under json the notice goes to standard error; in text it follows the page on out.
  return comment_walk_cap_notice(json ? static_cast<Output&>(err) : out, kCommentPageCap, resume);
}

}  // namespace

void collect_comment_ids(const ordered_json& comment, std::unordered_set<std::string>& seen) {
  if (const std::string* id = json::string_member(comment, "id")) seen.insert(*id);
  // Recurses through each level of replies, so the depth followed is the thread's nesting depth.
  for (const ordered_json& reply : json::array_member_or_empty(comment, "replies")) collect_comment_ids(reply, seen);
}

ordered_json walked_thread_json(std::int64_t comment_count, bool truncated, bool viewer_is_admin,
                                const std::vector<ordered_json>& roots) {
  ordered_json thread = ordered_json::object();
  thread["comments"] = ordered_json(roots);
  thread["comment_count"] = comment_count;
  // The merged page has no next cursor of its own; the walk's leftover cursor appears only in the
  // summary and the notice.
  thread["next_cursor"] = nullptr;
  thread["truncated"] = truncated;
  thread["viewer_is_admin"] = viewer_is_admin;
  return thread;
}

boost::asio::awaitable<Status> walk_comment_pages(const ApiClient& client, std::string public_id,
                                                  std::string sort, std::optional<std::int64_t> limit,
                                                  std::optional<std::string> cursor, Output& out, bool json) {
  auto walk = std::make_unique<CommentWalk>();
  walk->cursor = std::move(cursor);
  // A do-while, so at least one page is fetched even with no cursor; a given cursor starts the
  // walk mid-thread.
  do {
    ORVEL_CO_ASSIGN_OR_RETURN(ordered_json page,
                              co_await fetch_comment_page(client, public_id, sort, limit, walk->cursor));
    // A failed fetch or decode on any page ends the walk with that error, and pages already
    // gathered are not printed.
    ORVEL_CO_ASSIGN_OR_RETURN(CommentThreadDto thread, decode_comment_thread(page));
    walk->take_page(thread, page);
  } while (walk->cursor && walk->pages_walked < kCommentPageCap);
  co_return print_walk(*walk, public_id, sort, limit, out, json);
}

}  // namespace orvel
