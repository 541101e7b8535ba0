// Arbitrary bytes as a Tamsy reply read as a feed page or as one verdict
// card. No input may crash the readers or the freeform renderer, and
// whatever is read must survive writing and reading back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"
#include "src/program/output.h"
#include "src/tamsy/cards/freeform_render.h"
#include "src/tamsy/cards/verdict_records.h"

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
  if (!card.freeform) return;
  StringOutput out;
  check(render_freeform(out, *card.freeform).ok());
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
    for (const VerdictCardDto& card : feed->cards) render(card);
  }
  return 0;
}
