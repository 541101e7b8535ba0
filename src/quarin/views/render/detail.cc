/*
 * Renders one thread three ways: the full detail view, the receipt after a write, and the markdown
 * brief. `detail_lines` drives both the detail and the receipt, and its `receipt` flag makes each
 * helper skip parts the reply lacks and cut long block texts with `cut_value`.
 * `render_thread_brief` builds the brief on its own, ending with the newest capsule's handoff from
 * `latest_handoff`. Every step appends to `out`. The only failure comes from `waiting_on_text`,
 * and lines already appended stay written. `state_stage_label`, `stage_line` and `next_stage_line`
 * are also exported for other views.
 */
#include "src/quarin/views/render/detail.h"

#include <string_view>
#include <vector>

#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

// Relation kinds are padded to this width so that the ids after them line up; a longer kind is
// kept whole and pushes its row right.
constexpr std::size_t kRelationKindWidth = 11;
// A block of the board's text without a label of its own starts here.
constexpr std::string_view kBlockIndent = "  ";

// Gives the mark inside "[x]" or "[ ]": "x" only when the item's `done` flag is set.
std::string_view checkbox(const Json& item) { return flag(item, "done") ? "x" : " "; }

// Writes "waiting on: …" when the thread waits on something.
Status waiting_line(std::string& out, const Json& thread) {
  const Json* waiting = held(thread, "waitingOn");
  if (!waiting) return {};
  Result<std::string> on = waiting_on_text(*waiting);
  // The error passes up unchanged and nothing is written for this line, so the caller stops with
  // the lines before it already in `out`.
  if (!on) return std::move(on).error();
  append_line(out, "waiting on: " + *on);
  return {};
}

void effort_lines(std::string& out, const Json& thread, bool receipt) {
  const Json* effort = held(thread, "effort");
  if (flag(thread, "hasChildren")) {
    // A thread with children is sized by them; its own figure is kept only
    // to show what it was.
    const Json* stats = object(thread, "stats");
    // With no `stats` object or no integer `effortTotal`, the total shows as "Σ0".
    append_line(out, "effort: \u03a3" + std::to_string(stats ? integer(*stats, "effortTotal").value_or(0) : 0));
    if (effort) {
      std::string stored = attribution_text(*effort);
      if (!stored.empty()) append_line(out, "stored effort: " + stored + " (retired)");
    }
  } else if (effort) {
    const std::string attribution = attribution_text(*effort);
    // In the full view an effort object always gets a line, even when its attribution is empty; a
    // receipt skips the empty one.
    if (!receipt || !attribution.empty()) append_line(out, "effort: " + attribution);
  }
}

// Joins the origin's identity label, "from …" and note; the full view writes a bare "origin: "
// when none of the three is present, a receipt writes nothing.
void origin_line(std::string& out, const Json& thread, bool receipt) {
  const Json* origin = held(thread, "origin");
  if (!origin) return;
  std::vector<std::string> parts;
  if (const Json* who = member(*origin, "who"))
    if (std::optional<std::string> label = identity_label(*who)) parts.push_back(std::move(*label));
  if (std::optional<std::string_view> from = filled_text(*origin, "from")) parts.push_back("from " + cut_line(*from));
  if (std::optional<std::string_view> note = filled_text(*origin, "note")) parts.push_back(cut_line(*note));
  if (!receipt || !parts.empty()) append_line(out, "origin: " + join(parts, kPartSeparator));
}

// " by {label}" when the suggestion has a `by` that yields a label, else empty so the line ends at
// its value.
std::string by_suffix(const Json& suggestion) {
  const Json* by = member(suggestion, "by");
  std::optional<std::string> who = by ? identity_label(*by) : std::nullopt;
  return who ? " by " + *who : "";
}

// Only the first suggestion of each kind is shown: the board lists the
// pending one first.
void suggestion_lines(std::string& out, const Json& thread) {
  const Json* suggestions = array(thread, "suggestions");
  if (!suggestions) return;
  // Non-object elements are skipped; the first object whose `kind` matches wins, even if it lacks
  // the value needed below.
  auto first_of = [&](std::string_view kind) -> const Json* {
    for (const Json& s : *suggestions)
      if (s.is_object() && text(s, "kind") == kind) return &s;
    return nullptr;
  };
  if (const Json* s = first_of("effort"))
    if (std::optional<std::int64_t> n = integer(*s, "effort"))
      append_line(out, "suggested: effort " + std::to_string(*n) + by_suffix(*s));
  if (const Json* s = first_of("parent"))
    if (const Json* parent = held(*s, "parent"))
      append_line(out, "suggested: parent " + home_label(*parent) + by_suffix(*s));
}

void render_verification(std::string& out, const Json& thread) {
  const Json* steps = filled_array(thread, "verification");
  if (!steps) return;
  out += "\nverification:\n";
  for (const Json& step : *steps) append_line(out, "  - " + cut_line(text_of(step)));
}

void render_relations(std::string& out, const Json& thread, bool receipt) {
  const Json* relations = filled_array(thread, "relations");
  if (!relations) return;
  out += "\nrelations:\n";
  for (const Json& r : *relations) {
    std::string row = "  " + pad_right(cut_text(r, "kind"), kRelationKindWidth) + "  ";
    if (!receipt) {
      // The full view writes all four parts each time, with their blanks, whether or not the
      // relation holds them.
      append_line(out, row + cut_text(r, "id") + "  " + cut_text(r, "title") + "  (" + cut_text(r, "state") + ")");
      continue;
    }
    // A receipt drops a missing id or title together with its blanks, and adds the state in
    // parentheses only when it is filled.
    row += held_texts(r, {"id", "title"});
    if (std::optional<std::string_view> state = filled_text(r, "state")) row += "  (" + cut_line(*state) + ")";
    append_line(out, row);
  }
}

// A block of the board's text: whole in the view, cut in a receipt.
std::string block_text(std::string_view text, bool receipt) {
  return receipt ? cut_value(text) : std::string(text);
}

void render_newest_capsule(std::string& out, const Json& thread) {
  const Json* capsules = filled_array(thread, "capsules");
  if (!capsules) return;
  // The front capsule is taken as the newest, as `latest_handoff` does too.
  const Json& newest = capsules->front();
  std::vector<std::string> cells;
  for (std::string_view end : {"from", "to"})
    if (const Json* who = member(newest, end))
      if (std::optional<std::string> label = identity_label(*who)) cells.push_back(std::string(end) + " " + *label);
  // The age is rounded by `whole_hours`, so 2.5 becomes "2h".
  if (std::optional<double> at = hours(newest, "atHours")) cells.push_back(whole_hours(*at) + "h");
  std::string line = "newest capsule: " + cut_text(newest, "headline");
  // With no cells the line is the headline alone.
  if (!cells.empty()) line += "  " + join(cells, kPartSeparator);
  out += '\n';
  append_line(out, line);
}

// A capsule's context is markdown of its own; its headings move one level
// down so that they nest under the brief's "## latest handoff".
void context_lines(std::string& out, std::string_view entry) {
  // Splits the entry on '\n' and drops a '\r' only from a piece that a '\n' ends; a trailing '\n'
  // ends the loop without writing an empty line.
  while (!entry.empty()) {
    const std::size_t end = entry.find('\n');
    std::string_view piece = entry.substr(0, end);
    if (end != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    const std::size_t hashes = piece.find_first_not_of('#');
    // Indented, as every block of the board's text is; still markdown.
    out += "  ";
    // One to six '#' followed by a space form a heading and gain one more '#': "## Plan" becomes "
    // ### Plan". Seven hashes, "#tag" or a line of only "###" stay as they are.
    if (hashes >= 1 && hashes <= 6 && hashes != std::string_view::npos && piece[hashes] == ' ') out += '#';
    append_line(out, piece);
    if (end == std::string_view::npos) break;
    entry.remove_prefix(end + 1);
  }
}

void bullet_list(std::string& out, const Json& list) {
  // Elements are written whole, not cut as a line's values are.
  for (const Json& element : list) append_line(out, "- " + std::string(text_of(element)));
}

void latest_handoff(std::string& out, const Json& thread) {
  const Json* capsules = filled_array(thread, "capsules");
  if (!capsules) return;
  const Json& newest = capsules->front();
  out += "\n## latest handoff\n\n";
  append_line(out, text(newest, "headline"));
  // Lists are written in this order; an absent or empty list is skipped together with its heading.
  const std::pair<std::string_view, std::string_view> lists[] = {
      {"done", "done"}, {"next", "next"}, {"watchOut", "watch out"}};
  for (const auto& [key, heading] : lists) {
    const Json* list = filled_array(newest, key);
    if (!list) continue;
    out += "\n";
    out += heading;
    out += ":\n";
    bullet_list(out, *list);
  }
  if (const Json* context = filled_array(newest, "context")) {
    out += "\ncontext:\n";
    for (std::size_t i = 0; i < context->size(); ++i) {
      // A blank line separates one context entry from the next.
      if (i > 0) out += '\n';
      context_lines(out, text_of((*context)[i]));
    }
  }
  if (const Json* artifacts = filled_array(newest, "artifacts")) {
    out += "\nartifacts:\n";
    for (const Json& a : *artifacts)
      append_line(out, "- [" + std::string(text(a, "label")) + "](" + std::string(text(a, "href")) + ")");
  }
}

}  // namespace

std::string state_stage_label(const Json& thread) {
  // Example: state "in_flight" with stage "implementation_review" gives "in flight ·
  // implementation review".
  std::string label = underscores_as_spaces(cut_text(thread, "state"));
  if (std::optional<std::string_view> stage = filled_text(thread, "stage"))
    label += " \u00b7 " + underscores_as_spaces(cut_line(*stage));
  return label;
}

std::string stage_line(const Json& thread) {
  if (filled_text(thread, "stage")) return state_stage_label(thread);
  return underscores_as_spaces(cut_text(thread, "state")) + " \u00b7 not staged";
}

std::optional<std::string> next_stage_line(const Json& thread) {
  if (std::optional<std::string_view> next = filled_text(thread, "nextStage")) {
    std::string out = "next: " + underscores_as_spaces(cut_line(*next));
    // " (default)" is added only when `nextStageSource` is exactly "default".
    if (text(thread, "nextStageSource") == "default") out += " (default)";
    return out;
  }
  std::string_view state = text(thread, "state");
  // Without `nextStage`, a shipped or abandoned thread has no next line, and only the
  // `shipment_review` stage gets "next: shipped".
  if (state == "shipped" || state == "abandoned") return std::nullopt;
  if (text(thread, "stage") == "shipment_review") return "next: shipped";
  return std::nullopt;
}

namespace {

Status detail_lines(std::string& out, const Json& thread, bool receipt) {
  if (receipt) {
    // A receipt drops a missing id, nickname or title with its blanks; the full view always writes
    // id and title, with the nickname between them when filled.
    append_line(out, held_texts(thread, {"id", "nickname", "title"}));
  } else {
    std::string head = cut_text(thread, "id");
    head += "  ";
    if (std::optional<std::string_view> nickname = filled_text(thread, "nickname")) {
      head += cut_line(*nickname);
      head += "  ";
    }
    append_line(out, head + cut_text(thread, "title"));
  }

  std::vector<std::string> meta;
  // The full view always shows the state line and "type …"; a receipt only when the reply holds
  // them. Owner and age appear in either view only when present.
  if (!receipt || filled_text(thread, "state")) meta.push_back(stage_line(thread));
  if (!receipt || filled_text(thread, "type")) meta.push_back("type " + cut_text(thread, "type"));
  if (const Json* owner = member(thread, "owner"))
    if (std::optional<std::string> who = identity_label(*owner)) meta.push_back(std::move(*who));
  if (std::optional<double> h = hours(thread, "updatedHours")) meta.push_back(whole_hours(*h) + "h");
  if (!meta.empty()) append_line(out, join(meta, kPartSeparator));
  if (std::optional<std::string> next = next_stage_line(thread)) append_line(out, *next);

  // These lines are written only when the thread is a JSON object.
  if (thread.is_object()) {
    if (std::optional<std::string_view> ws = filled_text(thread, "workstream")) append_line(out, "workstream " + cut_line(*ws));
    if (std::optional<std::string_view> note = filled_text(thread, "note")) append_line(out, "note: " + cut_line(*note));
    effort_lines(out, thread, receipt);
    if (const Json* parent = held(thread, "parent")) append_line(out, "home: " + home_label(*parent));
    if (std::optional<std::int64_t> rank = integer(thread, "horizonRank"))
      append_line(out, "horizon rank: " + std::to_string(*rank));
    if (std::optional<std::int64_t> rank = integer(thread, "valueRank"))
      append_line(out, "value rank: " + std::to_string(*rank));
    origin_line(out, thread, receipt);
    suggestion_lines(out, thread);
  }
  if (std::optional<std::string_view> branch = filled_text(thread, "branch")) append_line(out, "branch: " + cut_line(*branch));
  if (std::optional<std::string_view> hint = filled_text(thread, "hint"))
    append_labelled_block(out, "problem: ", block_text(*hint, receipt));
  // The full view writes "goal: " even when the thread has no goal; a receipt only when it is
  // filled.
  if (!receipt || filled_text(thread, "goal"))
    append_labelled_block(out, "goal: ", block_text(text(thread, "goal"), receipt));
  if (std::optional<std::string_view> summary = filled_text(thread, "summary")) {
    // The summary has no label: a blank line, then its lines indented by `kBlockIndent`.
    out += '\n';
    append_labelled_block(out, kBlockIndent, block_text(*summary, receipt));
  }
  // A failing blocker ends the view here: acceptance, verification, relations and the capsule line
  // are not written.
  if (Status s = waiting_line(out, thread); !s) return s;
  if (const Json* acceptance = filled_array(thread, "acceptance")) {
    out += "\nacceptance:\n";
    for (std::size_t i = 0; i < acceptance->size(); ++i) {
      const Json& item = (*acceptance)[i];
      // Items are numbered from 1: "  1. [x] label".
      append_line(out, "  " + std::to_string(i + 1) + ". [" + std::string(checkbox(item)) + "] " +
                          cut_text(item, "label"));
    }
  }
  render_verification(out, thread);
  render_relations(out, thread, receipt);
  render_newest_capsule(out, thread);
  return {};
}

}  // namespace

Status render_thread_detail(std::string& out, const Json& thread) { return detail_lines(out, thread, false); }

Status render_thread_receipt(std::string& out, const Json& thread) { return detail_lines(out, thread, true); }

Status render_thread_brief(std::string& out, const Json& thread) {
  // Heading "# {title} ({id}  {nickname})", with the nickname written uncut, unlike the detail
  // view.
  std::string heading = "# " + std::string(text(thread, "title")) + " (" + std::string(text(thread, "id"));
  if (std::optional<std::string_view> nickname = filled_text(thread, "nickname")) {
    heading += "  ";
    heading += *nickname;
  }
  append_line(out, heading + ")");
  out += '\n';
  append_line(out, "state: " + stage_line(thread));
  if (std::optional<std::string> next = next_stage_line(thread)) append_line(out, *next);
  if (Status s = waiting_line(out, thread); !s) return s;
  if (std::optional<std::string_view> branch = filled_text(thread, "branch")) append_line(out, "branch: " + std::string(*branch));
  if (std::optional<std::string_view> hint = filled_text(thread, "hint")) {
    out += "\n## problem\n\n";
    append_labelled_block(out, kBlockIndent, *hint);
  }
  // The goal section is always written, empty or not.
  out += "\n## goal\n\n";
  append_labelled_block(out, kBlockIndent, text(thread, "goal"));
  if (std::optional<std::string_view> summary = filled_text(thread, "summary")) {
    out += "\n## description\n\n";
    append_labelled_block(out, kBlockIndent, *summary);
  }
  if (const Json* acceptance = filled_array(thread, "acceptance")) {
    out += "\n## acceptance criteria\n\n";
    for (const Json& item : *acceptance)
      append_line(out, "- [" + std::string(checkbox(item)) + "] " + std::string(text(item, "label")));
  }
  if (const Json* steps = filled_array(thread, "verification")) {
    out += "\n## verification\n\n";
    bullet_list(out, *steps);
  }
  // The handoff cannot fail, so once the blocker line has passed the brief always succeeds.
  latest_handoff(out, thread);
  return {};
}

}  // namespace orvel::quarin
