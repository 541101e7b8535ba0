#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error.h"
#include "src/client/http.h"

namespace orvel {

/// A file the user named, opened to be sent as a request body without being
/// held in memory: the body's length is the one the open file fixes, and its
/// reads fail when the file grows or shrinks meanwhile (`WholeFileReader`),
/// before the last piece of a grown file is handed over. A stream (a pipe,
/// `<(…)`, a device) has no length to announce: it is first copied to an
/// unlinked file in the temporary directory, up to one byte past `limit`,
/// where an endless one (`/dev/zero`) ends. The file stays open as long as
/// the returned source (or a copy) lives. Fails with "read <path>" over the
/// cause, or "<path> is larger than <limit>" under it. An empty file is
/// opened like any other: whether it may be sent is the caller's call.
Result<http::BodySource> open_file_body(const std::string& path, std::uint64_t limit);

}  // namespace orvel
