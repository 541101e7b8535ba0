/*
 * Checks and presents pages of the notifications listing. parse_inbox_page validates a page's
 * shape before anything prints; inbox_page_table turns each notification into a six-cell row,
 * using "-" for any absent or mistyped field; print_inbox_page renders one page with a footer of
 * counts and the next cursor, and print_inbox_all renders rows gathered across pages with no
 * footer.
 */
#include "src/inbox/page.h"

#include <unordered_set>

#include "lib/base/json/lenient_member.h"
#include "lib/base/rfc3339.h"
#include "lib/base/shell_quote.h"
#include "src/program/table.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::string> kHeaders = {"ID", "STATE", "TYPE", "SUBJECT", "BRANCH", "CREATED"};
constexpr std::size_t kSubjectChars = 60;

Error page_error(std::string_view reason) {
  return Error("invalid inbox page: the server answered a shape this CLI cannot read (" +
               std::string(reason) + ")");
}

std::string string_or_dash(const Json& object, const char* key) { return json::string_member_or(object, key, "-"); }

// A missing or non-boolean unread shows "-" rather than being read as false.
std::string state_cell(const Json& notification) {
  std::optional<bool> unread = json::bool_member(notification, "unread");
  if (!unread) return "-";
  return *unread ? "unread" : "read";
}

// Both repo and branch must be strings, else "-"; repo "app" and branch "main" give "app main".
std::string branch_cell(const Json& notification) {
  const Json* display = json::member(notification, "display");
  if (display == nullptr) return "-";
  const std::string* repo = json::string_member(*display, "repo");
  const std::string* branch = json::string_member(*display, "branch");
  if (!repo || !branch) return "-";
  return *repo + " " + *branch;
}

// A timestamp that fails to parse or format is shown as the server sent it rather than dropped.
std::string created_cell(const Json& notification) {
  const std::string* created = json::string_member(notification, "created_at");
  if (!created) return "-";
  if (auto instant = parse_rfc3339(*created)) {
    if (auto minute = format_utc_minute(*instant)) return *minute;
  }
  return *created;
}

}  // namespace

// Rejects an empty or repeated id within one page and a next_cursor that is missing, empty, or
// neither null nor a string; null marks the last page. Other row fields are not checked, since
// rows fill gaps with "-".
Status parse_inbox_page(const Json& page) {
  const Json* notifications = json::array_member(page, "notifications");
  if (!notifications) return page_error("notifications is not a list");
  std::unordered_set<std::string_view> ids;
  for (const Json& n : *notifications) {
    const std::string* id = json::string_member(n, "id");
    if (!id || id->empty()) return page_error("a notification has no id");
    // The set holds views into page, which outlives the loop.
    if (!ids.insert(*id).second) return page_error("one page repeats a notification id");
  }
  const Json* cursor = json::member(page, "next_cursor");
  if (cursor == nullptr) return page_error("next_cursor is missing");
  if (!cursor->is_null() && (!cursor->is_string() || cursor->get_ref<const std::string&>().empty()))
    return page_error("next_cursor is neither null nor a token");
  return {};
}

InboxRow inbox_rows(const Json& notification) {
  // A notification that is not an object still gets a row, all dashes, so the table keeps one row
  // per entry.
  if (!notification.is_object()) return InboxRow(kHeaders.size(), "-");
  return {
      string_or_dash(notification, "id"),
      state_cell(notification),
      string_or_dash(notification, "event_type"),
      truncate_chars(string_or_dash(notification, "subject_title"), kSubjectChars),
      branch_cell(notification),
      created_cell(notification),
  };
}

std::vector<InboxRow> inbox_page_table(const Json& page) {
  std::vector<InboxRow> rows;
  const Json& notifications = json::array_member_or_empty(page, "notifications");
  rows.reserve(notifications.size());
  for (const Json& n : notifications) rows.push_back(inbox_rows(n));
  return rows;
}

Status print_inbox_page(Output& out, const std::vector<InboxRow>& rows, const Json& page) {
  if (rows.empty()) {
    ORVEL_TRY(out.write("no notifications on this page.\n"));
  } else {
    ORVEL_TRY(render_table(out, kHeaders, rows));
  }
  // With 3 rows, total 10, unread_total 2 and a next_cursor the footer reads "3 shown · 10 total ·
  // 2 unread · next: " and the quoted --cursor option; total and unread appear only when the page
  // holds them as unsigned integers.
  std::string footer = std::to_string(rows.size()) + " shown";
  if (auto total = json::uint64_member(page, "total")) footer += " \u00b7 " + std::to_string(*total) + " total";
  if (auto unread = json::uint64_member(page, "unread_total"))
    footer += " \u00b7 " + std::to_string(*unread) + " unread";
  const std::string* next = json::string_member(page, "next_cursor");
  // The token is pasted back into a shell: quoted unless it is plainly one word.
  footer += next ? " \u00b7 next: " + shell_option("--cursor", *next) : std::string(" \u00b7 end of inbox.");
  return out.write_line(footer);
}

Status print_inbox_all(Output& out, const std::vector<InboxRow>& rows) {
  // The gathered listing has no footer here; ls writes its walk summary to standard error instead.
  if (rows.empty()) return out.write("the inbox is empty.\n");
  return render_table(out, kHeaders, rows);
}

}  // namespace orvel
