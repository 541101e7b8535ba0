#pragma once

// What parking or unparking a thread prints: where the thread sits now and
// whether it is parked, with why.

#include <string>

#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// "{id}  {title}", then "  ·  " and its home and value rank when it has
/// them.
void park_head_line(std::string& out, const Json& thread);

/// The head line, then the parked note or "  not parked".
void render_park_receipt(std::string& out, const Json& thread);

}  // namespace orvel::quarin
