/*
 * Parses JSON text into a generic value through the shared text decoder.
 */
#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"

namespace orvel::json {

Result<Value> parse_value(std::string_view text) { return decode_text<Value>(text); }

}  // namespace orvel::json
