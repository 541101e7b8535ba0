/*
 * Parses the markdown capsule of a handoff into its request body. parse_capsule splits the text
 * into trimmed lines and feeds each one to read_line, which fills a CapsuleParser. The first
 * non-blank line becomes the headline, and "##" headings open or close a bullet section. "- "
 * lines inside an open section become bullets, and every other line gathers into paragraphs kept
 * as context. A final flush and a headline check end the parse, and the lists go out as JSON
 * arrays.
 */
#include "src/quarin/views/capsule.h"

#include <utility>
#include <vector>

#include "lib/base/utf8.h"

namespace orvel::quarin {

namespace {

enum class Section { kNone, kDone, kNext, kWatchOut };

// State of one parse; paragraph holds views into the capsule text, so the parser must not outlive
// the string passed to parse_capsule.
struct CapsuleParser {
  std::string headline;
  std::vector<std::string> done, next, watch_out;
  std::vector<std::string> context;
  // Lines of the current paragraph, not yet flushed into context.
  std::vector<std::string_view> paragraph;
  // The section whose bullets are being collected; kNone outside any known section.
  Section open = Section::kNone;
};

// Joins the pending lines with '\n' into one context entry, so line breaks inside a paragraph
// survive; does nothing when no lines are pending.
void flush_capsule_paragraph(CapsuleParser& state) {
  if (state.paragraph.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < state.paragraph.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += state.paragraph[i];
  }
  state.context.push_back(std::move(joined));
  state.paragraph.clear();
}

Result<Json> addressee(std::string_view to) {
  const std::size_t colon = to.find(':');
  const std::string_view kind = to.substr(0, colon);
  // Only the name is trimmed: "persona: reviewer" gives the name "reviewer", but a space before
  // the kind makes the kind unknown and gets it refused.
  const std::string_view name = colon == std::string_view::npos ? std::string_view() : trim_white_space(to.substr(colon + 1));
  if (colon == std::string_view::npos || (kind != "persona" && kind != "user") || name.empty())
    return Error(
        "--to names an identity: `persona:<slug>` or `user:<name>`. A bare name cannot say which of the two it is, "
        "and the capsule records the kind.");
  Json identity = Json::object();
  identity["kind"] = std::string(kind);
  identity["name"] = std::string(name);
  return identity;
}

/// The section a "##" heading opens; headings differ only in ASCII letter
/// case, so lower-casing ASCII alone reads them all.
Section section_named(std::string_view rest) {
  const std::string name = ascii_lower(trim_white_space(rest));
  if (name == "done") return Section::kDone;
  if (name == "next") return Section::kNext;
  if (name == "watch out" || name == "watch-out" || name == "watchout") return Section::kWatchOut;
  return Section::kNone;
}

std::vector<std::string>* section_list(CapsuleParser& state) {
  switch (state.open) {
    case Section::kDone:
      return &state.done;
    case Section::kNext:
      return &state.next;
    case Section::kWatchOut:
      return &state.watch_out;
    case Section::kNone:
      break;
  }
  return nullptr;
}

void read_line(CapsuleParser& state, std::string_view line) {
  if (line.empty()) {
    flush_capsule_paragraph(state);
    return;
  }
  // The headline check comes before the heading check, so a first line such as "## Release" yields
  // the headline "Release" with its leading '#' removed. A line of only '#' leaves the headline
  // empty, and the next line is tried instead.
  if (state.headline.empty()) {
    line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
    state.headline = std::string(trim_white_space(line));
    return;
  }
  if (line.starts_with("##")) {
    flush_capsule_paragraph(state);
    // A known heading opens its list; an unknown one closes any open section and is kept whole in
    // context as an entry of its own.
    state.open = section_named(line.substr(2));
    if (state.open == Section::kNone) state.context.emplace_back(line);
    return;
  }
  // A "- " line outside a known section, and any non-bullet line inside one, falls through to
  // paragraph text.
  if (std::vector<std::string>* list = section_list(state); list && line.starts_with("- ")) {
    flush_capsule_paragraph(state);
    list->emplace_back(trim_white_space(line.substr(2)));
    return;
  }
  state.paragraph.push_back(line);
}

Json string_array(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

Result<Json> parse_capsule(std::string_view capsule, const std::optional<std::string>& to,
                           const std::optional<std::string>& next) {
  std::optional<Json> identity;
  if (to) {
    ORVEL_ASSIGN_OR_RETURN(Json parsed, addressee(*to));
    identity = std::move(parsed);
  }

  CapsuleParser state;
  while (!capsule.empty()) {
    // Splits on '\n' and drops one trailing '\r', so CRLF and LF text parse alike; the last line
    // needs no newline.
    const std::size_t end = capsule.find('\n');
    std::string_view line = capsule.substr(0, end);
    capsule.remove_prefix(end == std::string_view::npos ? capsule.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    read_line(state, trim_white_space(line));
  }
  // Flushes a paragraph still open when the text ends without a blank line.
  flush_capsule_paragraph(state);
  if (state.headline.empty())
    return Error(
        "the capsule needs a headline \u2014 its first line. Pass structured markdown to `--capsule`: headline, "
        "then `## done` / `## next` / `## watch out` bullet sections.");

  // Json keeps insertion order, so the keys go out as headline, done, next, watchOut, context,
  // then to and nextStage when given.
  Json body = Json::object();
  body["headline"] = std::move(state.headline);
  body["done"] = string_array(state.done);
  body["next"] = string_array(state.next);
  body["watchOut"] = string_array(state.watch_out);
  body["context"] = string_array(state.context);
  if (identity) body["to"] = std::move(*identity);
  if (next) body["nextStage"] = *next;
  return body;
}

}  // namespace orvel::quarin
