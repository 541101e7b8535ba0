// Arbitrary bytes as a Tamsy reply read as a feed page or as one verdict
// card. No input may crash the readers or the renderers, and whatever is
// read must survive writing and reading back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/program/output.h"
#include "src/tamsy/verdict_records.h"
#include "src/tamsy/verdict_render.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void round_trip(const T& record) {
  auto again = json::decode_text<T>(json::encode_compact(record));
  check(again.ok() && *again == record);
}

void render(const VerdictCardDto& card) {
  StringOutput out;
  check(render_verdict_card(out, card).ok());
  const SourceNames names{SourceNames::Resolved{{{"s", "name"}, {"t", "name"}}}};
  check(render_citations(out, card.citations, names).ok());
  cited_source_ids(card.citations);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  if (auto card = json::decode_value<VerdictCardDto>(*value)) {
    round_trip(*card);
    render(*card);
  }
  if (auto feed = json::decode_value<FeedDto>(*value)) {
    round_trip(*feed);
    StringOutput out;
    // Only a page with more and no cursor is refused.
    check(render_feed(out, *feed, "new", std::nullopt).ok() == (!feed->has_more || feed->next_cursor));
    for (const VerdictCardDto& card : feed->cards) render(card);
  }
  return 0;
}
