/*
 * Renders horizons as text. horizon_block writes a head line (id, nickname, rank label, name,
 * workstream count), then the outcome, any parked note and one line per workstream.
 * render_horizons and render_horizon_receipt differ only in the receipt flag, which drops an
 * outcome line the reply lacks. render_horizon_blocks and render_horizon_list send each horizon of
 * a list through that same block. render_path_preview writes one summary line per item of the
 * board's path reply and is the only function here that can fail.
 */
#include "src/quarin/views/render/horizons.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

// Width given to pad_right for the rank label; "rank 1 (primary)" is 16 characters long.
constexpr std::size_t kRankLabelWidth = 20;
constexpr std::size_t kWorkstreamRankWidth = 2;

// Rank 1 is the primary horizon, 2 the other one, the rest sit behind the
// fence; only parking takes a horizon off the ranked list.
std::string rank_label(const Json& horizon) {
  // A horizon without an integer rank reads as parked, whatever else it carries. Only 1 and 2 are
  // singled out, so rank 3 gives "rank 3 (fence)", and rank 0 or a negative rank reads "fence"
  // too.
  std::optional<std::int64_t> rank = integer(horizon, "rank");
  if (!rank) return "parked";
  const std::string_view tier = *rank == 1 ? "primary" : *rank == 2 ? "horizon" : "fence";
  return "rank " + std::to_string(*rank) + " (" + std::string(tier) + ")";
}

// The nickname when there is one, else `fallback`.
std::string label_of(const Json& record, std::string_view fallback) {
  // The nickname wins only when filled_text finds it, else the text at `fallback` is used;
  // cut_line applies either way.
  return cut_line(filled_text(record, "nickname").value_or(text(record, fallback)));
}

void horizon_block(std::string& out, const Json& horizon, bool receipt) {
  const Json* workstreams = array(horizon, "workstreams");
  std::string head = cut_text(horizon, "id");
  head += "  ";
  if (std::optional<std::string_view> nickname = filled_text(horizon, "nickname")) {
    head += cut_line(*nickname);
    head += "  ";
  }
  // The count is 0 when the horizon carries no workstreams array, and the loop below then writes
  // nothing.
  append_line(out, head + pad_right(rank_label(horizon), kRankLabelWidth) + "  " + cut_text(horizon, "name") + "  (" +
                       std::to_string(workstreams ? workstreams->size() : 0) + " workstream(s))");
  // Outside a receipt the outcome line is always written, even with an empty outcome; in a receipt
  // only when the reply carries one.
  if (!receipt || filled_text(horizon, "outcome")) append_line(out, "  outcome: " + cut_text(horizon, "outcome"));
  if (const Json* parked = held(horizon, "parked")) out += parked_line(*parked);
  if (!workstreams) return;
  for (const Json& ws : *workstreams) {
    // A workstream with no integer rank shows as rank 0.
    append_line(out, "  " + pad_left(std::to_string(integer(ws, "rank").value_or(0)), kWorkstreamRankWidth) + ". " +
                        cut_text(ws, "id") + "  " + label_of(ws, "title"));
  }
}

}  // namespace

void render_horizons(std::string& out, const Json& horizon) { horizon_block(out, horizon, false); }

void render_horizon_receipt(std::string& out, const Json& horizon) { horizon_block(out, horizon, true); }

void render_horizon_blocks(std::string& out, const Json& list) {
  // A missing or non-array list is told apart from an empty array, and only the empty array
  // suggests the create command.
  if (!list.is_array()) {
    out += "no horizons.\n";
  } else if (list.empty()) {
    out += "no horizons yet. `orvel quarin horizon create` adds the first.\n";
  } else {
    for (const Json& horizon : list) render_horizons(out, horizon);
  }
}

void render_horizon_list(std::string& out, const Json& reply) {
  const Json* list = member(reply, "horizons");
  // A reply without `horizons` still renders, with a default-constructed Json in its place.
  render_horizon_blocks(out, list ? *list : Json());
}

Status render_path_preview(std::string& out, const Json& items) {
  // Checked before the loop, so a non-array reply writes nothing; an empty array writes its one
  // note and succeeds.
  if (!items.is_array()) return Error("horizon path answered with something other than a list");
  if (items.empty()) out += "no horizons on the board.\n";
  for (const Json& item : items) {
    const Json* horizon = member(item, "horizon");
    // Items without a horizon render from this empty value instead.
    const Json none;
    const Json& h = horizon ? *horizon : none;
    const Json* display = member(item, "display");
    const Json* path = array(item, "path");
    const Json* summary = member(item, "summary");
    // The tier is blank without `display`; workstreams counts the path entries and chunks reads
    // summary.chunksTotal, each 0 when absent.
    append_line(out, cut_text(h, "id") + "  " + (display ? cut_text(*display, "tier") : std::string()) + "  " +
                        label_of(h, "name") + "  workstreams " + std::to_string(path ? path->size() : 0) +
                        "  chunks " + std::to_string(summary ? count(*summary, "chunksTotal").value_or(0) : 0));
  }
  return {};
}

}  // namespace orvel::quarin
