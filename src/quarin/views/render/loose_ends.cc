/*
 * Prints the loose-ends sections of one command into a shared LooseEndsPrinter, checking each
 * reply as it goes. Each decision kind and parent group indexes a fixed table of key, title and
 * empty text by its enum value, so table order must match DecisionKind and ParentGroup. The
 * required helpers turn a missing or mistyped member into an Error naming the key. Each render
 * call returns at the first such error, possibly after lines are already written. open_section
 * keeps the printer's printed flag so later sections get one blank line between them, and paged
 * sections end with a "more:" command built from the printer's limit and the reply's cursor.
 */
#include "src/quarin/views/render/loose_ends.h"

#include <array>

#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

// One row of a section table: the reply key (also the --kind value of its "more:" line), the
// section title, and the line shown for an empty page.
struct ReportSection {
  std::string_view key;
  std::string_view title;
  std::string_view empty_text;
};

// Indexed by static_cast of DecisionKind, so entries must follow kComplexity, kHome, kDecompose,
// kPlan in that order.
constexpr std::array<ReportSection, 4> kDecisionSections = {{
    {"complexity", "effort", "everything captured is scored."},
    {"home", "context", "everything scored has a home."},
    {"decompose", "to decompose", "no workstream is waiting on a plan."},
    {"plan", "plans to confirm", "no plan is waiting on you."},
}};

// Indexed by ParentGroup: kUnplanned first, then kOrphaned.
constexpr std::array<ReportSection, 2> kGroupSections = {{
    {"unplanned", "outside every workstream", "every thread on every horizon sits inside a workstream."},
    {"orphaned", "orphaned from the plan", "every plan places every thread homed under it."},
}};

Error carries_no(std::string_view key) { return Error("the loose-ends reply carries no `" + std::string(key) + "`"); }

/// The value at `key` of `holder`; a holder that is not an object carries
/// nothing.
Result<const Json*> required(const Json& holder, std::string_view key) {
  // A member that is not found becomes the "carries no" error naming the key.
  const Json* value = member(holder, key);
  if (!value) return carries_no(key);
  return value;
}

Result<std::string_view> required_text(const Json& holder, std::string_view key) {
  ORVEL_ASSIGN_OR_RETURN(const Json* value, required(holder, key));
  if (!value->is_string()) return Error("the loose-ends reply's `" + std::string(key) + "` is not text");
  return text_of(*value);
}

Result<const Json*> required_list(const Json& holder, std::string_view key) {
  ORVEL_ASSIGN_OR_RETURN(const Json* value, required(holder, key));
  if (!value->is_array()) return Error("the loose-ends reply's `" + std::string(key) + "` is not a list");
  return value;
}

Result<std::int64_t> required_count(const Json& holder, std::string_view key) {
  ORVEL_ASSIGN_OR_RETURN(const Json* value, required(holder, key));
  // Negative numbers are rejected too, so a total of -1 fails here instead of printing "3 of -1".
  std::optional<std::int64_t> n = integer_of(*value);
  if (!n || *n < 0) return Error("the loose-ends reply's `" + std::string(key) + "` is not a count");
  return *n;
}

// Every line of the view is a title or a row.
void line(LooseEndsPrinter& printer, std::string_view text) { append_line(printer.out, text); }

/// The title of a section with items, after one empty line when a section
/// came before.
void open_section(LooseEndsPrinter& printer, std::string_view title) {
  // The first section opens without a blank line. The flag is set here rather than in line(), so
  // an empty section hidden by show_empty never adds a separator.
  if (printer.printed) printer.out += '\n';
  printer.printed = true;
  line(printer, title);
}

/// "effort {n}, parent {home}" of an item's proposals, "-" for each missing.
Result<std::string> suggestion_cells(const Json& suggested) {
  // Each cell stays "-" when its proposal is absent, so an item with no suggestions gives "effort
  // -, parent -".
  std::string effort = "-", parent = "-";
  if (const Json* complexity = member(suggested, "complexity")) {
    ORVEL_ASSIGN_OR_RETURN(std::int64_t value, required_count(*complexity, "value"));
    effort = std::to_string(value);
  }
  if (const Json* proposed = member(suggested, "parent")) {
    ORVEL_ASSIGN_OR_RETURN(const Json* value, required(*proposed, "value"));
    ORVEL_ASSIGN_OR_RETURN(std::string_view kind, required_text(*value, "kind"));
    // These three kinds print their id; kind "none" shows its lane, so
    // {"kind":"none","lane":"ktlo"} gives "parent ktlo". Any other kind fails the whole section.
    if (kind == "thread" || kind == "horizon" || kind == "workstream") {
      ORVEL_ASSIGN_OR_RETURN(std::string_view id, required_text(*value, "id"));
      parent = std::string(id);
    } else if (kind == "none") {
      ORVEL_ASSIGN_OR_RETURN(std::string_view lane, required_text(*value, "lane"));
      parent = std::string(lane);
    } else {
      return Error("suggested parent `kind` " + cut_line(kind) + " is not one this CLI reads");
    }
  }
  return "effort " + effort + ", parent " + parent;
}

}  // namespace

// There is no bounds check, so the enum must stay within the table's four entries.
std::string_view decision_key(DecisionKind kind) { return kDecisionSections[static_cast<std::size_t>(kind)].key; }

std::string_view group_name(ParentGroup group) { return kGroupSections[static_cast<std::size_t>(group)].key; }

Status render_loose_ends(LooseEndsPrinter& printer, DecisionKind kind, const Json& reply, bool show_empty) {
  const ReportSection& section = kDecisionSections[static_cast<std::size_t>(kind)];
  // The page sits under the kind's own key and must be present for the section to render.
  const Json* page = object(reply, section.key);
  if (!page) return carries_no(section.key);
  ORVEL_ASSIGN_OR_RETURN(const Json* items, required_list(*page, "items"));
  ORVEL_ASSIGN_OR_RETURN(std::int64_t total, required_count(*page, "total"));
  // nextCursor must be present even on the last page, where it is null; a missing key is an error,
  // not the end of paging.
  ORVEL_ASSIGN_OR_RETURN(const Json* next_cursor, required(*page, "nextCursor"));
  if (!next_cursor->is_string() && !next_cursor->is_null())
    return Error("`nextCursor` is neither a cursor nor null");

  // An empty page returns here, so its total and cursor are checked but never shown.
  if (items->empty()) {
    render_empty_loose_end_section(printer, section.title, section.empty_text, show_empty);
    return {};
  }
  open_section(printer, section.title);
  for (const Json& item : *items) {
    ORVEL_ASSIGN_OR_RETURN(std::string_view id, required_text(item, "id"));
    ORVEL_ASSIGN_OR_RETURN(std::string_view title, required_text(item, "title"));
    ORVEL_ASSIGN_OR_RETURN(const Json* suggested, required(item, "suggested"));
    // An item with a malformed suggestion stops the section after the rows already printed.
    ORVEL_ASSIGN_OR_RETURN(std::string cells, suggestion_cells(*suggested));
    line(printer, "  " + std::string(id) + "  " + std::string(title) + "  (" + cells + ")");
  }
  // The page size is shown against the total, so 25 items with a total of 60 print "25 of 60". A
  // string cursor then adds the "more:" line.
  line(printer, "  " + std::to_string(items->size()) + " of " + std::to_string(total));
  if (next_cursor->is_string()) render_more_line(printer, section.key, text_of(*next_cursor));
  return {};
}

Status render_loose_end_parents(LooseEndsPrinter& printer, ParentGroup group, const Json& reply, bool show_empty) {
  const ReportSection& section = kGroupSections[static_cast<std::size_t>(group)];
  // Unlike the decision pages, nextCursor is optional here. Absent means no further page; when
  // present it must be a string.
  ORVEL_ASSIGN_OR_RETURN(const Json* items, required_list(reply, "items"));
  if (items->empty()) {
    render_empty_loose_end_section(printer, section.title, section.empty_text, show_empty);
    return {};
  }
  open_section(printer, section.title);
  for (const Json& entry : *items) {
    ORVEL_ASSIGN_OR_RETURN(const Json* parent, required(entry, "parent"));
    ORVEL_ASSIGN_OR_RETURN(std::string_view kind, required_text(*parent, "kind"));
    ORVEL_ASSIGN_OR_RETURN(std::string_view id, required_text(*parent, "id"));
    ORVEL_ASSIGN_OR_RETURN(std::string_view title, required_text(*parent, "title"));
    // Each parent heads its group as "{kind} {id}  {title}", with its threads indented beneath.
    line(printer, "  " + std::string(kind) + " " + std::string(id) + "  " + std::string(title));
    ORVEL_ASSIGN_OR_RETURN(const Json* threads, required_list(entry, "threads"));
    for (const Json& thread : *threads) {
      ORVEL_ASSIGN_OR_RETURN(std::string_view thread_id, required_text(thread, "id"));
      ORVEL_ASSIGN_OR_RETURN(std::string_view thread_title, required_text(thread, "title"));
      line(printer, "    " + std::string(thread_id) + "  " + std::string(thread_title));
    }
    ORVEL_ASSIGN_OR_RETURN(const Json* more, required(entry, "moreThreads"));
    if (!more->is_boolean()) return Error("the loose-ends reply's `moreThreads` is not true or false");
    // moreThreads must be a boolean; true adds "and more" after the threads listed.
    if (more->get<bool>()) line(printer, "    and more");
  }
  if (const Json* next_cursor = member(reply, "nextCursor")) {
    if (!next_cursor->is_string()) return Error("`nextCursor` is not a cursor");
    render_more_line(printer, section.key, text_of(*next_cursor));
  }
  return {};
}

void render_empty_loose_end_section(LooseEndsPrinter& printer, std::string_view title, std::string_view empty_text,
                                    bool show_empty) {
  // With show_empty off, an empty page prints nothing and leaves printed unchanged, so it adds no
  // separator either.
  if (!show_empty) return;
  open_section(printer, title);
  line(printer, "  " + std::string(empty_text));
}

void render_more_line(LooseEndsPrinter& printer, std::string_view kind, std::string_view cursor) {
  // The kind passed here is a section key, so --kind repeats a table key; shell_option quotes the
  // board's cursor.
  line(printer, "  more: orvel quarin loose-ends --kind " + std::string(kind) + " --limit " +
                    std::to_string(printer.limit) + " " + shell_option("--cursor", cursor));
}

}  // namespace orvel::quarin
