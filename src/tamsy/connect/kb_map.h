#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/plexa-protocol/source/source_error.h"

/// The pieces of a knowledge-base map message besides the map: the id of
/// the pseudo call that the map answers, and the error for a map message
/// over the run's bound for one message.
namespace orvel::tamsy {

/// "map-" and 32 lowercase hexadecimal digits, a function of the job and
/// the source alone: stable across runs of the command, and different for
/// each source of a job.
std::string kb_map_call_id(std::string_view job_id, std::string_view source_id);

/// `source_budget_exhausted`: "the knowledge-base map needs {needed} bytes,
/// more than this run's {bound}-byte bound for one message".
plexa::source::SourceErrorV1 kb_map_bound_error(std::string_view source_id, std::uint64_t needed,
                                                std::uint64_t bound);

}  // namespace orvel::tamsy
