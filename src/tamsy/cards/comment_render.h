#pragma once

// The text form of a verdict's comment thread, the command that fetches its
// next page, and the notice of a walk stopped at its page cap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/tamsy/cards/comment_records.h"

namespace orvel {

/// The roots with their replies, then the footer: the count, the note of
/// replies the service dropped, and "next:" with `resume` when given.
Status render_comment_page(Output& out, const CommentThreadDto& thread,
                           const std::optional<std::string>& resume);

/// One comment at `depth` (two spaces a level), its body under it, and its
/// replies one level deeper.
Status render_comment_row(Output& out, const CommentDto& comment, std::size_t depth);

/// "orvel tamsy comment list …" for the page at `cursor`. The cursor comes
/// from the service, so it is one quoted shell word whatever it holds.
std::string comment_list_next_command(std::string_view public_id, std::string_view sort,
                                      std::optional<std::int64_t> limit, std::string_view cursor);

Status comment_walk_cap_notice(Output& out, std::size_t pages, std::string_view resume);

}  // namespace orvel
