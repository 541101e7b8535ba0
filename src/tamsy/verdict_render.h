#pragma once

// Verdict cards as text: the feed page (a table and a footer naming the
// command for the next page), one card in full (verdict show, and the card
// of a quorum's detail), and the passages the panel read. Callers decide
// when text is printed rather than the service's JSON.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "src/program/output.h"
#include "src/tamsy/cards/verdict_records.h"
#include "src/tamsy/source_records.h"

namespace orvel {

/// The rows of a page, the empty-page line and the footer. `sort` is the
/// wire name of the order in effect; `cursor` the `--cursor` given, if any.
/// Fails after the table when the page says there is more but names no
/// cursor to read it with.
Status render_feed(Output& out, const FeedDto& feed, std::string_view sort,
                   const std::optional<std::string>& cursor);

/// The card's rows, its four texts and its freeform section; not its
/// citations, which each caller prints after it with `render_citations`.
Status render_verdict_card(Output& out, const VerdictCardDto& card);

/// "N passages the panel read" and one line per citation in the card's
/// order, each source shown by its display name from `names` (with a short
/// id where two cited sources share a name), else by its id.
Status render_citations(Output& out, const std::optional<std::vector<VerdictCitationDto>>& citations,
                        const SourceNames& names);

/// The distinct cited source ids in first-seen order: what to look names up
/// for.
std::vector<std::string> cited_source_ids(const std::optional<std::vector<VerdictCitationDto>>& citations);

/// The card's confidence: "{number} ({label})", either alone, or "-".
std::string format_labelled_number(const VerdictCardDto& card);

}  // namespace orvel
