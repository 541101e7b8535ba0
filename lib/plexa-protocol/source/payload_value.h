#pragma once

#include <nlohmann/json_fwd.hpp>

#include "lib/plexa-protocol/source/outcome.h"

/// A tool result's payload and locations as a generic JSON value, from which
/// the conversation builds the tool message that answers a model's call. The
/// value has the keys, key order and value forms of the wire form, so a model
/// that reads one reads the other.
namespace orvel::plexa::source {

/// {"start_line":…,"end_line":…}
nlohmann::ordered_json serialize_location_raw(const SourceLocationV1& location);
/// Adds the key "location" with that object.
void serialize_location_field(nlohmann::ordered_json& object, const SourceLocationV1& location);
/// Adds the key "payload": a one-key object naming the payload's kind.
void tool_payload_to_raw_value(nlohmann::ordered_json& object, const SourceToolResultV1& result);

}  // namespace orvel::plexa::source
