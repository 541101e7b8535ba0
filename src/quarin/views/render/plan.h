#pragma once

// A workstream's plan as the board stores it (phases of steps of threads
// that run together) and its derived path, the plan cut into chunks of at
// most a day's effort that `ws show` walks through.

#include <string>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// "{row head}  {effort}": the sum "Σn" of a thread with children, else its
/// confirmed effort, its proposed effort with "?", or "not scored".
std::string plan_thread_cell(const Json& thread);

/// Each phase with its steps and their threads, or "no plan yet.", then the
/// threads no step places. Reads what it can; never fails.
void render_plan(std::string& out, const Json& plan);

/// The chunk count, each chunk with its threads, then the edges whose order
/// went stale. A path missing a key the board always sends fails at that
/// chunk or edge, after the lines before it.
Status derived_path_chunks(std::string& out, const Json& plan);

}  // namespace orvel::quarin
