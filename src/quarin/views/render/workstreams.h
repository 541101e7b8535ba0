#pragma once

// The views of `orvel quarin ws`: the list of workstreams with their counts,
// one workstream with its derived path and standing, and the receipts of the
// verbs that create, rank and rename one.

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The string at `key` as a line holds it (`cut_text`), empty for anything
/// else or when `record` is not an object.
std::string field_text(const Json& record, std::string_view key);

/// "3/10 threads shipped · 1 shipped 7d · 2 in flight · 0 blocked · 5h";
/// zeros for counts that are missing or not whole numbers, and no hours
/// part without a number of hours.
std::string workstream_stats_line(const Json& stats);

/// Each workstream in three lines at most: the head, its counts, and what it
/// sits inside; or the line saying there are none.
void render_workstream_list(std::string& out, const Json& reply);

/// Head, slug, goal, counts, the derived path and the standing. Only a
/// malformed derived path fails, after the lines before it.
Status render_workstream_detail(std::string& out, const Json& record);

void render_ws_created_receipt(std::string& out, const Json& reply);
void render_ws_rename_receipt(std::string& out, const Json& reply);
/// "{id} horizon rank → {n}", or "{id} holds no horizon rank".
void render_horizon_rank_receipt(std::string& out, const Json& thread);

}  // namespace orvel::quarin
