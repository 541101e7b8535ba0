#pragma once

// The views of `orvel quarin loose-ends`: the threads, workstreams and plans
// still waiting on a decision. Unlike the other board views these check the
// reply's shape and stop at the first fault with its own text, since a page
// that is not what it claims would otherwise print a wrong "more:" line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The kinds read from the loose-ends reply, each under its own key.
enum class DecisionKind { kComplexity, kHome, kDecompose, kPlan };
/// The groups read from the parents reply.
enum class ParentGroup { kUnplanned, kOrphaned };

/// The reply key (and `decisionKind` query value) of a kind.
std::string_view decision_key(DecisionKind kind);
/// The `group` query value of a group.
std::string_view group_name(ParentGroup group);

/// What the sections of one command share: where they go, the limit their
/// "more:" lines repeat, and whether a section came before (one empty line
/// goes between two).
struct LooseEndsPrinter {
  std::string& out;
  std::uint16_t limit;
  bool printed = false;
};

/// The section of one decision kind from the loose-ends reply.
Status render_loose_ends(LooseEndsPrinter& printer, DecisionKind kind, const Json& reply, bool show_empty);

/// The section of one parent group from its parents reply.
Status render_loose_end_parents(LooseEndsPrinter& printer, ParentGroup group, const Json& reply, bool show_empty);

/// An empty page: its title and empty text, or nothing unless `show_empty`.
void render_empty_loose_end_section(LooseEndsPrinter& printer, std::string_view title, std::string_view empty_text,
                                    bool show_empty);

/// The command that reads the next page of `kind`, its cursor quoted for the
/// shell so that copying it never runs what the board chose.
void render_more_line(LooseEndsPrinter& printer, std::string_view kind, std::string_view cursor);

}  // namespace orvel::quarin
