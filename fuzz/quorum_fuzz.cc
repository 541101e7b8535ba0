// Arbitrary bytes as a Tamsy quorum reply (one quorum, a list page, a report,
// a start answer with the gate's findings, a refusal's details) and as the
// message catalog. No input may crash the readers, and a record that was
// read must survive writing and reading back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base/json/json.h"
#include "src/tamsy/cards/catalog.h"
#include "src/tamsy/cards/quorum_records.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void round_trip(const json::Value& value) {
  auto record = json::decode_value<T>(value);
  if (!record) return;
  auto again = json::decode_text<T>(json::encode_compact(*record));
  check(again.ok() && *again == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)load_catalog(text);
  auto value = json::parse_value(text);
  if (!value) return 0;
  round_trip<QuorumDetailDto>(*value);
  round_trip<QuorumsListDto>(*value);
  round_trip<QuorumStartDto>(*value);
  round_trip<GateRejectionDto>(*value);
  (void)json::decode_value<QuorumReportDto>(*value);
  return 0;
}
