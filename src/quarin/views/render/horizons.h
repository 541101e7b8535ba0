#pragma once

// The views of `orvel quarin horizon`: a horizon's block (its rank, outcome,
// parked note and workstreams), the list of them, and the board's preview
// of the path under each horizon.

#include <string>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The head line, the outcome, the parked note when the horizon carries
/// one, then one line per workstream hanging off it.
void render_horizons(std::string& out, const Json& horizon);

/// A horizon's block as a write's receipt shows it: an outcome the reply
/// lacks is left out, where the view writes its line empty.
void render_horizon_receipt(std::string& out, const Json& horizon);

/// The block of each horizon of `list` in order, "no horizons yet. …" for
/// an empty array, "no horizons." for anything but an array.
void render_horizon_blocks(std::string& out, const Json& list);

/// The `horizons` list of a reply that changed one horizon.
void render_horizon_list(std::string& out, const Json& reply);

/// One line per horizon of `items`: id, tier, label and the path's size.
/// Anything but an array fails before a line is written.
Status render_path_preview(std::string& out, const Json& items);

}  // namespace orvel::quarin
