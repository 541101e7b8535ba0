// Inbox pages as the auth host might send them, through the shape check, the
// table, the footer and the walk. None may crash; a page that passes the
// check has one row of six cells per notification, printed as one line each,
// and a walk that is handed the same page twice never accepts it. The same
// bytes also go through the date-time reading of the CREATED column.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/json/json.h"
#include "lib/base/rfc3339.h"
#include "src/inbox/page.h"
#include "src/inbox/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto instant = orvel::parse_rfc3339(bytes)) {
    auto minute = orvel::format_utc_minute(*instant);
    if (minute && minute->size() != 17 && minute->size() != 18) __builtin_trap();
  }
  auto value = orvel::json::parse_value(bytes);
  if (!value) return 0;
  const nlohmann::ordered_json& page = *value;

  const auto rows = orvel::inbox_page_table(page);
  orvel::StringOutput out;
  if (!orvel::print_inbox_page(out, rows, page).ok()) __builtin_trap();
  if (!orvel::parse_inbox_page(page).ok()) return 0;

  if (rows.size() != page.at("notifications").size()) __builtin_trap();
  for (const auto& row : rows) {
    if (row.size() != 6) __builtin_trap();
  }
  orvel::StringOutput all;
  if (!orvel::print_inbox_all(all, rows).ok()) __builtin_trap();
  // Under the header one line per notification: no cell can forge a row.
  if (!rows.empty() && static_cast<std::size_t>(std::count(all.text().begin(), all.text().end(), '\n')) != rows.size() + 1)
    __builtin_trap();

  orvel::InboxWalk walk(2);
  if (!walk.take_ids(page).ok()) __builtin_trap();
  auto next = walk.next_cursor(page);
  if (!next.ok()) __builtin_trap();
  (void)walk.summary();
  // The same page again repeats its ids, or else its cursor; only an empty
  // last page can come twice, and then the walk has already ended.
  const bool ids_again = walk.take_ids(page).ok();
  if (ids_again && !rows.empty()) __builtin_trap();
  if (ids_again && next->has_value() && walk.next_cursor(page).ok()) __builtin_trap();
  return 0;
}
