/*
 * Renders board records as terminal text: thread-list rows, the page footer, and the labels other
 * views share for homes, identities, waiting, blockers, effort, standing and parked notes.
 * render_thread_list builds each row from thread_row_head and the cells of row_cells, which draw
 * on effort_cell, waiting_on_text, blocker_line and parked_cell. A malformed waitingOn or parked
 * value in any row fails the whole listing. Most board text passes through cut_line before it is
 * shown, and widths are counted in characters rather than bytes.
 */
#include "src/quarin/views/render/common.h"

#include <string>

#include "lib/base/rounding.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/quarin/views/render/detail.h"

namespace orvel::quarin {

namespace {

// Separates the cells that follow a row's head.
constexpr std::string_view kCellSeparator = " \u00b7 ";
// Width, in characters, to which the state and stage label is padded in a row head.
constexpr std::size_t kLabelWidth = 24;
// Parked ages below this many hours show in hours; from here on they show in days.
constexpr double kHoursShownAsDays = 48;

// Callers round first; this only turns the double into the integer that is printed.
std::string whole(double x) { return std::to_string(saturating_i64(x)); }

// Unlike parked_line, this row cell refuses a parked value that lacks a numeric atHours or has a
// blank note, and that error fails the whole listing.
Result<std::string> parked_cell(const Json& parked) {
  std::optional<double> at = hours(parked, "atHours");
  if (!at) return Error("invalid thread row: `parked` has no numeric atHours");
  std::string_view note = text(parked, "note");
  if (trim_white_space(note).empty()) return Error("invalid thread row: `parked` has no note saying why");
  return "parked " + parked_age(*at) + ": " + cut_line(note);
}

// Cells appear in this order: effort, age in hours, home, rank, waiting on, open blockers, parked.
// Each is left out when its value is absent.
Result<std::vector<std::string>> row_cells(const Json& thread) {
  std::vector<std::string> cells;
  if (std::optional<std::string> effort = effort_cell(thread)) cells.push_back(std::move(*effort));
  if (std::optional<double> h = hours(thread, "updatedHours")) cells.push_back(whole_hours(*h) + "h");
  // A row with a workstream shows no home cell; the head prints the workstream in brackets
  // instead.
  if (const Json* parent = held(thread, "parent"); parent && !filled_text(thread, "workstream"))
    cells.push_back("home " + home_label(*parent));
  if (std::optional<std::int64_t> rank = integer(thread, "valueRank"))
    cells.push_back("rank " + std::to_string(*rank));
  // held treats a null waitingOn as none; a malformed person blocker returns its error here and
  // ends the listing.
  if (const Json* waiting = held(thread, "waitingOn")) {
    Result<std::string> on = waiting_on_text(*waiting);
    if (!on) return std::move(on).error();
    cells.push_back("waiting on " + *on);
  }
  for (std::string& blocker : blocker_line(thread)) cells.push_back(std::move(blocker));
  if (const Json* parked = held(thread, "parked")) {
    Result<std::string> cell = parked_cell(*parked);
    if (!cell) return std::move(cell).error();
    cells.push_back(std::move(*cell));
  }
  return cells;
}

// Each ' closes the quote, writes itself inside double quotes and reopens.
std::string single_quoted_for_shell(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string cut_text(const Json& record, std::string_view key) { return cut_line(text(record, key)); }

// Keys that are missing or empty are skipped, so no doubled separators appear.
std::string held_texts(const Json& record, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> parts;
  for (std::string_view key : keys)
    if (std::optional<std::string_view> value = filled_text(record, key)) parts.push_back(cut_line(*value));
  return join(parts, "  ");
}

Status render_thread_list(std::string& out, const Json& page) {
  const Json* items = array(page, "items");
  std::size_t shown = 0;
  // An empty page still prints the footer below when it carries nextCursor.
  if (!items || items->empty()) {
    out += "no threads.\n";
  } else {
    for (const Json& thread : *items) {
      Result<std::vector<std::string>> cells = row_cells(thread);
      if (!cells) return std::move(cells).error();
      std::string row = thread_row_head(thread);
      if (!cells->empty()) {
        row += "  ";
        row += join(*cells, kCellSeparator);
      }
      append_line(out, row);
    }
    shown = items->size();
  }
  // The footer appears only when the page has a nextCursor key, even a null one; a string cursor
  // adds the hint for fetching the next page.
  const Json* cursor = member(page, "nextCursor");
  if (!cursor) return {};
  // Example: 20 items with total 57 give "20 shown · 57 matching".
  const std::uint64_t matching = count(page, "total").value_or(0);
  out += std::to_string(shown) + " shown \u00b7 " + std::to_string(matching) + " matching\n";
  if (cursor->is_string()) {
    // The cursor is shell-quoted so the printed option can be pasted as it stands.
    append_line(out, "More threads. Keep the same filters; set " +
                         shell_option("--cursor", text_of(*cursor), single_quoted_for_shell) +
                         " (replace any previous cursor).");
  }
  return {};
}

std::string thread_row_head(const Json& thread) {
  // The id is printed uncut, then come the label padded to kLabelWidth characters, the cut title,
  // "[workstream]" when set, and "@name" when the owner has a string name.
  std::string head(text(thread, "id"));
  head += "  ";
  head += pad_right(state_stage_label(thread), kLabelWidth);
  head += "  ";
  head += cut_text(thread, "title");
  if (std::optional<std::string_view> ws = filled_text(thread, "workstream")) {
    head += "  [";
    head += cut_line(*ws);
    head += ']';
  }
  if (const Json* owner = object(thread, "owner")) {
    if (const std::string* name = json::string_member(*owner, "name")) {
      head += "  @";
      head += cut_line(*name);
    }
  }
  return head;
}

std::optional<std::string> effort_cell(const Json& thread) {
  // A thread with children shows no effort cell of its own.
  if (!thread.is_object() || flag(thread, "hasChildren")) return std::nullopt;
  const Json* effort = object(thread, "effort");
  if (!effort) return std::nullopt;
  // A confirmed integer value wins over a proposed one; a non-integer value is skipped as if it
  // were absent.
  if (const Json* confirmed = object(*effort, "confirmed"))
    if (std::optional<std::int64_t> n = integer(*confirmed, "value")) return "effort " + std::to_string(*n);
  if (const Json* proposed = object(*effort, "proposed"))
    if (std::optional<std::int64_t> n = integer(*proposed, "value"))
      return "effort " + std::to_string(*n) + " proposed";
  return std::nullopt;
}

std::string id_and_title(const Json& object) {
  if (!object.is_object()) return {};
  std::string out;
  // An empty or missing id leaves just the title, with no leading gap.
  if (std::optional<std::string_view> id = filled_text(object, "id")) {
    out += cut_line(*id);
    out += "  ";
  }
  out += cut_text(object, "title");
  return out;
}

Result<std::string> waiting_on_text(const Json& waiting_on) {
  // A bare string is free text; any object other than a person is shown as the blocking record's
  // id and title.
  if (waiting_on.is_string()) return cut_line(text_of(waiting_on));
  if (text(waiting_on, "kind") != "person") return id_and_title(waiting_on);
  const Json* person = member(waiting_on, "person");
  std::optional<std::string_view> kind = person ? filled_text(*person, "kind") : std::nullopt;
  std::optional<std::string_view> name = person ? filled_text(*person, "name") : std::nullopt;
  // A person needs both a kind and a name; unlike other unknown values, this one is an error
  // rather than a blank.
  if (!kind || !name) return Error("invalid waitingOn: a person blocker needs person.kind and person.name");
  return cut_line(*kind) + " " + cut_line(*name);
}

std::optional<std::string> identity_label(const Json& identity) {
  std::optional<std::string_view> name = filled_text(identity, "name");
  if (!name) return std::nullopt;
  // Without a kind, the name shows alone.
  if (std::optional<std::string_view> kind = filled_text(identity, "kind"))
    return cut_line(*kind) + " " + cut_line(*name);
  return cut_line(*name);
}

std::string home_label(const Json& home) {
  std::string out = cut_text(home, "kind");
  if (std::optional<std::string_view> id = filled_text(home, "id")) {
    out += ' ';
    out += cut_line(*id);
  }
  return out;
}

std::string attribution_text(const Json& effort) {
  std::vector<std::string> parts;
  // Confirmed goes before proposed. An entry without an integer value is left out, and "by" is
  // added only when its identity has a name.
  for (std::string_view key : {"confirmed", "proposed"}) {
    const Json* value = object(effort, key);
    std::optional<std::int64_t> n = value ? integer(*value, "value") : std::nullopt;
    if (!n) continue;
    std::string part = std::string(key) + " " + std::to_string(*n);
    if (const Json* by = member(*value, "by"))
      if (std::optional<std::string> who = identity_label(*by)) part += " by " + *who;
    parts.push_back(std::move(part));
  }
  return join(parts, kPartSeparator);
}

std::vector<std::string> blocker_line(const Json& thread) {
  std::vector<std::string> lines;
  const Json* relations = array(thread, "relations");
  if (!relations) return lines;
  // The waiting line already names this blocker.
  std::optional<std::string_view> excluded;
  // The waitingOn target already has its own cell, so a blocked_by relation with the same id is
  // not repeated.
  if (const Json* waiting = member(thread, "waitingOn")) excluded = text(*waiting, "id");
  for (const Json& relation : *relations) {
    if (!relation.is_object() || text(relation, "kind") != "blocked_by") continue;
    std::string_view state = text(relation, "state");
    // Shipped or abandoned blockers no longer hold the thread, so they are skipped.
    if (state == "shipped" || state == "abandoned") continue;
    if (excluded && text(relation, "id") == *excluded) continue;
    lines.push_back("blocked by " + id_and_title(relation));
  }
  return lines;
}

std::string standing_text(const Json* standing) {
  // A missing, non-object or unrecognised standing reads as "unknown".
  if (!standing || !standing->is_object()) return "unknown";
  const std::string* kind_value = json::string_member(*standing, "kind");
  if (!kind_value) return "unknown";
  std::string_view kind = *kind_value;
  if (kind == "next") {
    const Json* thread = member(*standing, "thread");
    // A next standing without a thread prints the label with a blank id and title.
    if (!thread) return "next:   ";
    return "next: " + cut_text(*thread, "id") + "  " + cut_text(*thread, "title");
  }
  if (kind == "waiting") {
    // An object target is shown by id and title; a string target, or none, falls back to the why
    // text.
    if (const Json* on = member(*standing, "on"); on && !on->is_string())
      return "waiting on " + cut_text(*on, "id") + "  " + cut_text(*on, "title");
    if (std::optional<std::string_view> why = filled_text(*standing, "why")) return "waiting: " + cut_line(*why);
    return "waiting";
  }
  if (kind == "in_flight") {
    std::vector<std::string> owners;
    if (const Json* list = array(*standing, "owners"))
      for (const Json& owner : *list)
        if (owner.is_string()) owners.push_back(cut_line(text_of(owner)));
    // Non-string owners are dropped; when none are left, the thread is shown as unclaimed.
    if (owners.empty()) return "in flight, unclaimed";
    return "in flight: " + join(owners, ", ");
  }
  return "unknown";
}

// Removes the first '.' and the digits after it, keeping what follows: "3.50h" becomes "3h" and
// "1.2.3" becomes "1.3".
std::string strip_fraction(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::string(text);
  std::size_t rest = dot + 1;
  while (rest < text.size() && text[rest] >= '0' && text[rest] <= '9') ++rest;
  return std::string(text.substr(0, dot)) + std::string(text.substr(rest));
}

std::string parked_age(double at_hours) {
  // Examples: 47.4 gives "47h ago", and 47.6 rounds to "48h ago" because the test uses the
  // unrounded value. 48 gives "2d ago", and 60 gives 2.5 rounded away from zero, "3d ago".
  if (at_hours < kHoursShownAsDays) return whole(round_half_away(at_hours)) + "h ago";
  return whole(round_half_away(at_hours / 24)) + "d ago";
}

std::string parked_line(const Json& parked) {
  std::string line = "  parked";
  // Lenient, unlike parked_cell: a missing atHours just drops the age, and a missing note leaves
  // the text after the colon empty.
  if (std::optional<double> at = hours(parked, "atHours")) line += " (" + parked_age(*at) + ")";
  line += ": ";
  line += cut_text(parked, "note");
  // Writes into a fresh string so the result is one complete line as append_line forms it.
  std::string shown;
  append_line(shown, line);
  return shown;
}

// Rounds half to even, unlike parked_age: 2.5 gives "2" and 3.5 gives "4".
std::string whole_hours(double hours) { return whole(round_half_even(hours)); }

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  // The width is counted in characters, not bytes, and text already at or over the width is
  // returned uncut.
  const std::size_t chars = char_count(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t chars = char_count(text);
  // Pads on the left, using the same character count as pad_right.
  std::string out(chars < width ? width - chars : 0, ' ');
  return out.append(text);
}

// No separator goes before the first part; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}


}  // namespace orvel::quarin
