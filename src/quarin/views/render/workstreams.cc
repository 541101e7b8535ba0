/*
 * Prints the workstream views and the receipts of the workstream verbs. workstream_stats_line
 * builds the one-line summary of counts, which both the list and the detail view reuse. Every
 * field goes through field_text or count_text, so a missing value prints as empty text or zero.
 * Only the detail view can fail, and only through the derived path.
 */
#include "src/quarin/views/render/workstreams.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "src/quarin/views/render/common.h"
#include "src/quarin/views/render/plan.h"

namespace orvel::quarin {

namespace {

// A missing or non-count value prints as 0.
std::string count_text(const Json& stats, std::string_view key) {
  return std::to_string(count(stats, key).value_or(0));
}

}  // namespace

std::string field_text(const Json& record, std::string_view key) { return cut_text(record, key); }

std::string workstream_stats_line(const Json& stats) {
  std::vector<std::string> parts = {
      count_text(stats, "shipped") + "/" + count_text(stats, "total") + " threads shipped",
      count_text(stats, "shippedThisWeek") + " shipped 7d",
      count_text(stats, "inFlight") + " in flight",
      count_text(stats, "blocked") + " blocked",
  };
  // The hours part is added only when `hours` yields a value for `updatedHours`.
  if (std::optional<double> h = hours(stats, "updatedHours")) parts.push_back(whole_hours(*h) + "h");
  return join(parts, " \u00b7 ");
}

void render_workstream_list(std::string& out, const Json& reply) {
  if (!reply.is_array() || reply.empty()) {
    out += "no workstreams yet. A thread becomes one by gaining children.\n";
    return;
  }
  for (const Json& ws : reply) {
    // The head is the id, then the nickname only when it is filled, then the name, each separated
    // by two spaces.
    std::string head = field_text(ws, "id") + "  ";
    if (std::optional<std::string_view> nickname = filled_text(ws, "nickname")) {
      head += cut_line(*nickname);
      head += "  ";
    }
    append_line(out, head + field_text(ws, "name"));
    const Json* stats = member(ws, "stats");
    // Without a `stats` member an empty Json is passed, so every count prints 0 and there is no
    // hours part.
    append_line(out, "  " + workstream_stats_line(stats ? *stats : Json()));
    if (const std::string* parent = json::string_member(ws, "parent")) append_line(out, "  inside " + cut_line(*parent));
  }
}

Status render_workstream_detail(std::string& out, const Json& record) {
  std::string head = field_text(record, "id") + "  " + field_text(record, "name");
  // The percentage is shown only when `pctDone` reads as a count.
  if (std::optional<std::uint64_t> pct = count(record, "pctDone")) head += "  (" + std::to_string(*pct) + "% shipped)";
  append_line(out, head);
  append_line(out, "slug: " + field_text(record, "slug"));
  append_labelled_block(out, "goal: ", text(record, "goal"));
  if (const Json* stats = member(record, "stats")) append_line(out, workstream_stats_line(*stats));
  out += "\n";
  // ORVEL_TRY returns the derived path's error at once. The head, slug, goal and counts already
  // appended stay in `out`.
  if (const Json* plan = member(record, "plan")) ORVEL_TRY(derived_path_chunks(out, *plan));
  out += "\n";
  // `standing` may be missing, and the possibly null pointer is passed on as it is.
  append_line(out, standing_text(member(record, "standing")));
  return {};
}

void render_ws_created_receipt(std::string& out, const Json& reply) {
  append_line(out, "created workstream " + field_text(reply, "id") + "  " + field_text(reply, "slug") + "  " +
                       field_text(reply, "name"));
  out += "a thread with its effort confirmed at 4.\n";
}

void render_ws_rename_receipt(std::string& out, const Json& reply) {
  append_line(out, "renamed workstream " + held_texts(reply, {"id", "slug", "name"}));
}

void render_horizon_rank_receipt(std::string& out, const Json& thread) {
  // A missing or non-integer `horizonRank` takes the "holds no horizon rank" branch.
  if (std::optional<std::int64_t> rank = integer(thread, "horizonRank")) {
    append_line(out, field_text(thread, "id") + " horizon rank \u2192 " + std::to_string(*rank));
  } else {
    append_line(out, field_text(thread, "id") + " holds no horizon rank");
  }
}

}  // namespace orvel::quarin
