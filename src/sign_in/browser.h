#pragma once

#include <string_view>

#include "lib/base/error.h"
#include "src/program/output.h"

namespace orvel {

/// Opens `url` in the browser named by ORVEL_BROWSER (else `xdg-open`), or
/// records it in ORVEL_BROWSER_LAUNCH_LOG. A launch that fails is reported on
/// `out` and is not an error: the printed URL is the way on.
Status open_browser(std::string_view url, Output& out);

}  // namespace orvel
