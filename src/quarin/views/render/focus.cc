/*
 * Renders the focus reading: the top horizon, the path of its workstreams with each one's standing
 * and pullable threads, an optional fact line, then the next-horizon, lane and quick-win sections
 * and a loose-end count. `focus_row` formats one pullable thread for both the path entries
 * (without "from") and the sections (with it). `render_focus_section` writes a title, an optional
 * subtitle, then the rows or a fixed empty-state line. Missing data is shown as placeholder text
 * rather than an error, and nothing here returns a status.
 */
#include "src/quarin/views/render/focus.h"

#include <cstdint>
#include <vector>

#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

/// The nickname when it is a non-empty string, else `fallback` ("name" or
/// "title").
std::string_view display_name(const Json& record, std::string_view fallback) {
  if (std::optional<std::string_view> nickname = filled_text(record, "nickname")) return *nickname;
  return text(record, fallback);
}

void render_path_entry(std::string& out, const Json& entry) {
  std::optional<std::int64_t> pct = integer(entry, "pctDone");
  // Example: "  1  W-2  auth  40% shipped"; a missing rank shows as 0, and a missing `pctDone`
  // shows as "no plan".
  append_line(out, "  " + std::to_string(integer(entry, "rank").value_or(0)) + "  " + std::string(text(entry, "id")) +
                      "  " + std::string(display_name(entry, "name")) + "  " +
                      (pct ? std::to_string(*pct) + "% shipped" : std::string("no plan")));
  // The goal line is written even when the entry has no goal.
  append_labelled_block(out, "     goal: ", text(entry, "goal"));
  if (std::optional<std::string_view> horizon = filled_text(entry, "horizonName")) {
    std::string rank;
    // Gives "← horizon 2: name", or "← horizon: name" when the rank is not an integer.
    if (std::optional<std::int64_t> n = integer(entry, "horizonRank")) rank = " " + std::to_string(*n);
    append_line(out, "     \u2190 horizon" + rank + ": " + std::string(*horizon));
  }
  // When the entry has no `standing`, `standing_text` receives a null pointer.
  append_line(out, "     \u2192 " + standing_text(member(entry, "standing")));
  if (const Json* pullable = array(entry, "pullable"))
    for (const Json& row : *pullable) append_line(out, "     \u00b7 " + focus_row(row, false));
}

}  // namespace

std::string focus_row(const Json& row, bool show_from) {
  std::vector<std::string> extras;
  if (show_from)
    if (std::optional<std::string_view> from = filled_text(row, "from")) extras.emplace_back(*from);
  if (std::optional<std::int64_t> effort = integer(row, "effort")) extras.push_back("effort " + std::to_string(*effort));
  std::string out = std::string(text(row, "id")) + "  " + std::string(display_name(row, "title"));
  // Extras are joined with single-spaced dots, narrower than `kPartSeparator`.
  if (!extras.empty()) out += "  " + join(extras, " \u00b7 ");
  return out;
}

void render_focus_section(std::string& out, std::string_view title, std::optional<std::string_view> sub_name,
                          const Json* rows, std::string_view empty_text) {
  out += '\n';
  append_line(out, title);
  if (sub_name && !sub_name->empty()) append_line(out, "  (" + std::string(*sub_name) + ")");
  // Anything but a non-empty array, including null or absent rows, shows `empty_text`.
  if (rows && rows->is_array() && !rows->empty()) {
    for (const Json& row : *rows) append_line(out, "  " + focus_row(row, true));
  } else {
    append_line(out, "  " + std::string(empty_text));
  }
}

void render_focus(std::string& out, const Json& reading) {
  append_line(out, "the horizon");
  // An absent horizon and a JSON null horizon both get the same hint.
  if (const Json* horizon = member(reading, "horizon"); !horizon || horizon->is_null()) {
    append_line(out, "  no horizon ranked yet. Focus reads rank 1, and `orvel quarin horizon ls` shows what there is.");
  } else {
    append_line(out, "  " + std::string(text(*horizon, "id")) + "  " + std::string(display_name(*horizon, "name")));
    append_line(out, "     outcome: " + std::string(text(*horizon, "outcome")));
  }

  out += '\n';
  append_line(out, "the path");
  if (const Json* path = filled_array(reading, "path")) {
    for (const Json& entry : *path) render_path_entry(out, entry);
  } else {
    append_line(out, "  the horizon has no workstreams yet.");
  }

  if (const std::string* fact = json::string_member(reading, "factLine")) {
    out += '\n';
    append_line(out, *fact);
  }

  const Json* secondary = object(reading, "secondary");
  // An empty name, as when there is no `secondary` object, picks the "no second horizon" message.
  const std::string_view secondary_name = secondary ? text(*secondary, "name") : std::string_view();
  render_focus_section(out, "next horizon", secondary_name, secondary ? member(*secondary, "threads") : nullptr,
                       secondary_name.empty() ? "no second horizon is ranked." : "nothing to pull there right now.");
  render_focus_section(out, "ktlo \u00b7 papercuts", std::nullopt, member(reading, "lanes"), "both lanes are quiet.");
  render_focus_section(out, "quick wins", std::nullopt, member(reading, "quickWins"), "nothing cheap and ready.");

  const std::int64_t loose_ends = integer(reading, "looseEnds").value_or(0);
  // Only a count of exactly 1 is singular: "1 thread", "0 threads", "3 threads".
  std::string count = std::to_string(loose_ends) + " thread" + (loose_ends == 1 ? "" : "s") +
                      " with no effort or no home";
  // The reading time loses its fraction: "…05.678Z" becomes "…05Z".
  if (std::optional<std::string_view> at = filled_text(reading, "at")) count += " \u00b7 read " + strip_fraction(*at);
  out += '\n';
  append_line(out, count);
}

}  // namespace orvel::quarin
