// Any reply the board could send to the reading and hand-off verbs, through
// their views: focus, velocity, the loose-ends sections (which check the
// reply's shape and may refuse it, never crash), the import ticket and its
// outcome, and the capsule receipt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/quarin/views/bulk_import.h"
#include "src/quarin/views/render/focus.h"
#include "src/quarin/views/render/loose_ends.h"
#include "src/quarin/views/render/receipts.h"
#include "src/quarin/views/render/velocity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quarin = orvel::quarin;
  auto value = orvel::json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const quarin::Json& reply = *value;

  std::string out;
  quarin::render_focus(out, reply);
  quarin::render_velocity(out, reply);
  quarin::render_import(out, reply);
  (void)quarin::ticket_settled(reply);
  (void)quarin::ticket_outcome("qi-1", reply);
  quarin::render_capsule_receipt(out, reply);

  for (bool show_empty : {true, false}) {
    quarin::LooseEndsPrinter printer{out, 20};
    for (quarin::DecisionKind kind : {quarin::DecisionKind::kComplexity, quarin::DecisionKind::kHome,
                                      quarin::DecisionKind::kDecompose, quarin::DecisionKind::kPlan})
      (void)quarin::render_loose_ends(printer, kind, reply, show_empty);
    for (quarin::ParentGroup group : {quarin::ParentGroup::kUnplanned, quarin::ParentGroup::kOrphaned})
      (void)quarin::render_loose_end_parents(printer, group, reply, show_empty);
  }
  return 0;
}
