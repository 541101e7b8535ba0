#include "src/tamsy/connect/kb_map.h"

#include <span>

#include "lib/base/hex.h"
#include "lib/base/sha256.h"

namespace orvel::tamsy {

using namespace plexa::source;

std::string kb_map_call_id(std::string_view job_id, std::string_view source_id) {
  // Both ids are hashed first, so that no choice of ids can make two pairs
  // meet in the outer message.
  Sha256 outer;
  outer.update(std::string_view("orvel.kb-map-call/v1\0", 21));
  outer.update(sha256(job_id));
  outer.update(sha256(source_id));
  const Sha256Digest digest = outer.finish();
  return "map-" + to_lower_hex(std::span(digest).first(16));
}

SourceErrorV1 kb_map_bound_error(std::string_view source_id, std::uint64_t needed, std::uint64_t bound) {
  SourceErrorV1 error;
  error.code = SourceErrorCodeV1::source_budget_exhausted;
  error.message = "the knowledge-base map needs " + std::to_string(needed) + " bytes, more than this run's " +
                  std::to_string(bound) + "-byte bound for one message";
  error.source_id = std::string(source_id);
  return error;
}

}  // namespace orvel::tamsy
