// Any reply the board could send for a plan, a workstream, horizons, a
// parked thread or tags, through their views: reading by key must never
// crash whatever type each key holds, and a derived path fails only with
// its own error texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/quarin/views/render/horizons.h"
#include "src/quarin/views/render/park.h"
#include "src/quarin/views/render/plan.h"
#include "src/quarin/views/render/tags.h"
#include "src/quarin/views/render/workstreams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quarin = orvel::quarin;
  auto value = orvel::json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const quarin::Json& reply = *value;

  std::string out;
  quarin::render_plan(out, reply);
  (void)quarin::derived_path_chunks(out, reply);
  out.clear();
  quarin::render_workstream_list(out, reply);
  (void)quarin::render_workstream_detail(out, reply);
  (void)quarin::workstream_stats_line(reply);
  quarin::render_ws_created_receipt(out, reply);
  quarin::render_ws_rename_receipt(out, reply);
  quarin::render_horizon_rank_receipt(out, reply);
  out.clear();
  quarin::render_horizons(out, reply);
  quarin::render_horizon_blocks(out, reply);
  quarin::render_horizon_list(out, reply);
  (void)quarin::render_path_preview(out, reply);
  out.clear();
  quarin::render_park_receipt(out, reply);
  quarin::render_tag_receipt(out, "t", "apply", reply);
  quarin::render_tags(out, reply);
  return 0;
}
