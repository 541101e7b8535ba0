/*
 * Keeps the state of an --all walk, so that it either reaches the end of the inbox or fails. Each
 * page already accepted by parse_inbox_page goes first to take_ids and then to next_cursor;
 * summary follows once the cursor is null. take_ids reads ids without checking their type, so it
 * needs a page that has passed that check. It also counts the page before next_cursor compares the
 * count with the limit.
 */
#include "src/inbox/walk.h"

#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"

#include "src/inbox/page.h"

namespace orvel {

Status InboxWalk::take_ids(const nlohmann::ordered_json& page) {
  ++pages_;
  // Only the first page's total is kept, for the summary's note.
  if (pages_ == 1) first_total_ = json::uint64_member(page, "total");
  for (const auto& n : page.at("notifications")) {
    const std::string& id = n.at("id").get_ref<const std::string&>();
    if (!ids_.insert(id).second) {
      return Error("the inbox listing repeated notification " + cut_line(id) +
                   " while reading --all; restart the command");
    }
  }
  return {};
}

Result<std::optional<std::string>> InboxWalk::next_cursor(const nlohmann::ordered_json& page) {
  const auto& next = page.at("next_cursor");
  if (!next.is_string()) return std::optional<std::string>();
  const std::string& token = next.get_ref<const std::string&>();
  // A repeated cursor is named first: with a higher limit the walk would
  // only go round again.
  if (cursors_.contains(token)) {
    return Error("the inbox listing repeated a cursor while reading --all; restart the command");
  }
  // pages_ already counts this page: with a limit of 2, the cursor after page 2 fails, while a
  // null cursor on page 2 returns earlier and never reaches this check.
  if (pages_ >= max_pages_) {
    return Error("--max-pages " + std::to_string(max_pages_) +
                 " was reached before the end of the inbox; rerun with a larger --max-pages");
  }
  cursors_.insert(token);
  return std::optional<std::string>(token);
}

std::string InboxWalk::summary() const {
  const std::size_t n = ids_.size();
  std::string text = "read " + std::to_string(n) + (n == 1 ? " notification" : " notifications") +
                     " over " + std::to_string(pages_) + (pages_ == 1 ? " page" : " pages") +
                     ", to the end of the inbox.\n";
  // A first total that was missing or was not a count never adds the note.
  if (first_total_ && *first_total_ != n) {
    text += "note: read " + std::to_string(n) + " but the first page reported a total of " +
            std::to_string(*first_total_) +
            ". That total is a capped lower bound and the inbox can change during a walk; what "
            "was read is the complete listing.\n";
  }
  return text;
}

}  // namespace orvel
