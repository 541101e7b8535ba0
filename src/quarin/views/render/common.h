#pragma once

// The text pieces that the board's views share: a thread's row in a list,
// the one-line labels of identities, homes, efforts, blockers and workstream
// standings. Each reads the board's JSON by key (see record.h) and returns
// new text; views append to a text that the runner writes out (see
// `write_view`), so rows written before a fault stay written. Every line
// that holds the board's words goes through `append_line` (one line, the
// board's line breaks shown as U+FFFD) or, for text that is multi-line by
// nature, `append_block` (its lines indented).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/line_text.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// Between the parts of one line: two spaces, a middle dot, two spaces.
inline constexpr std::string_view kPartSeparator = "  \u00b7  ";

/// The string at `key` as a line holds it (`cut_line`): a name, a title or
/// a note of any size leaves the line one a person reads.
std::string cut_text(const Json& record, std::string_view key);

/// The texts of `keys` that `record` holds filled, each as `cut_text` gives
/// it, joined with two blanks: a receipt's "{id}  {title}" that leaves out,
/// with its blanks, a part the reply lacks instead of showing it empty.
std::string held_texts(const Json& record, std::initializer_list<std::string_view> keys);

/// Writes each thread of a checked page as one row, then the "shown ·
/// matching" footer and, when the board has a further page, the `--cursor`
/// to ask for it. A person blocker without kind or name, or a malformed
/// `parked`, stops the list at that thread.
Status render_thread_list(std::string& out, const Json& page);

/// Id, the state and stage padded to 24 characters, title, then the
/// workstream in brackets and the owner after "@" when the thread has them.
std::string thread_row_head(const Json& thread);

/// "effort 3" (confirmed) or "effort 2 proposed"; none for a thread with
/// children, whose own effort is retired.
std::optional<std::string> effort_cell(const Json& thread);

/// "{id}  {title}", or the title alone when there is no id.
std::string id_and_title(const Json& object);

/// What a blocked thread waits on: "kind name" of a person, the text of a
/// free-text blocker, else the id and title of what it names. A person
/// blocker missing either fails.
Result<std::string> waiting_on_text(const Json& waiting_on);

/// "kind name", the name alone, or none without a name.
std::optional<std::string> identity_label(const Json& identity);

/// "kind id", or the kind alone for a lane.
std::string home_label(const Json& home);

/// "confirmed 3 by persona builder  ·  proposed 2": each value of the effort
/// with who gave it.
std::string attribution_text(const Json& effort);

/// "blocked by {id}  {title}" for each open blocked_by relation, leaving out
/// the thread the blocker already names.
std::vector<std::string> blocker_line(const Json& thread);

/// The one-line standing of a workstream ("next: …", "waiting on …",
/// "in flight: …", "unknown").
std::string standing_text(const Json* standing);

/// `text` without the fraction after its first full stop: timestamps lose
/// their sub-seconds ("…05.678Z" → "…05Z") and percentages their decimals.
std::string strip_fraction(std::string_view text);

/// "47h ago" below two days, "3d ago" from then on; both round a half away
/// from zero.
std::string parked_age(double at_hours);

/// "  parked ({age}): {note}" and a line break, for the `parked` value of a
/// horizon or a thread; the age is left out when `atHours` is not a number.
std::string parked_line(const Json& parked);

/// Hours written with no decimal places, an exact half going to the even
/// neighbour: "2" for 2.5.
std::string whole_hours(double hours);

/// `text` followed by spaces up to `width` characters; longer text whole.
std::string pad_right(std::string_view text, std::size_t width);

/// Spaces up to `width` characters, then `text`; longer text whole.
std::string pad_left(std::string_view text, std::size_t width);

/// The parts joined with `separator`.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace orvel::quarin
