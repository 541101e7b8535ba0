#pragma once

// The bulk import's texts, checks and ticket view, apart from its requests
// (see import.h and import_ticket.h): the file's size and JSON checks, the
// error texts, and the settled ticket's outcome.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The most bytes one import may hold (5 MiB); a file of exactly this size
/// is sent.
inline constexpr std::uint64_t kImportLimit = 5'242'880;

/// "read {file}" over the system's reason.
Error import_read_error(std::string_view file, Error cause);

/// "{file} is {n} bytes; an import is at most 5242880 bytes. …"
Error import_too_large_error(std::string_view file, std::uint64_t bytes);

/// "{file} is larger than {n} bytes; an import is at most 5242880 bytes. …",
/// for an input that was not read to its end.
Error import_larger_than_error(std::string_view file, std::uint64_t bytes);

/// "{file}: not JSON: {reason}".
Error import_not_json_error(std::string_view file, std::string_view reason);

/// The import's body from `content` of `total` bytes (only the first
/// `kImportLimit` + 1 of which need be kept): the size is checked first, so
/// any larger input gets the size error, then UTF-8, then (for "-") that
/// standard input held something, then JSON. The body is the user's JSON as
/// written, only the white space between its tokens left out
/// (`json::compact_as_written`): a repeated key is refused with its line, and
/// numbers go as their digits were written.
Result<std::string> decode_import(std::string_view file, std::string_view content, std::uint64_t total);

/// A ticket whose `state` is "complete" or "failed".
bool ticket_settled(const Json& ticket);

/// The outcome of a settled ticket: a failed import with its reason, items
/// that failed, or success.
Status ticket_outcome(std::string_view id, const Json& ticket);

/// The header with the four counts, the error, then one line per item.
void render_import(std::string& out, const Json& ticket);

}  // namespace orvel::quarin
