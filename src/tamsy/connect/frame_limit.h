#pragma once

#include <cstddef>
#include <string_view>

namespace orvel::tamsy {

/// The largest message of the source session, either way. The transport
/// refuses to send a larger frame, and that refusal would end the session;
/// a job measures its own turns and results against the same bound first,
/// so that one job that grew too large fails alone.
inline constexpr std::size_t kSessionFrameLimit = 8 * 1024 * 1024;

inline constexpr std::string_view kFrameOverLimitText =
    "refusing to send a frame larger than the session's 8 MiB limit";

}  // namespace orvel::tamsy
