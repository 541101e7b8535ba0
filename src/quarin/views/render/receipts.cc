/*
 * Builds the short receipts that writes print, each from the reply the board returned and, for
 * some, from what the command sent. Most pieces come from helpers in common.h and detail.h and are
 * joined with kPartSeparator. render_state_receipt is the only one that can fail; the rest fall
 * back to plainer text when the reply lacks what they look for.
 */
#include "src/quarin/views/render/receipts.h"

#include "src/quarin/views/render/common.h"
#include "src/quarin/views/render/detail.h"

namespace orvel::quarin {

namespace {

std::string id_of(const Json& reply) { return cut_text(reply, "id"); }

}  // namespace

void render_created_receipt(std::string& out, const Json& reply) {
  // The note in parentheses is fixed text; the reply is not read for where the item landed.
  append_line(out, "created " + id_of(reply) + "  " + cut_text(reply, "title") +
                " (on loose ends until it is settled)");
}

Status render_state_receipt(std::string& out, const Json& reply) {
  std::string receipt = id_of(reply) + " \u2192 " + state_stage_label(reply);
  if (const Json* waiting = held(reply, "waitingOn")) {
    ORVEL_ASSIGN_OR_RETURN(std::string on, waiting_on_text(*waiting));
    // A `waitingOn` that waiting_on_text turns into empty text is an error, not a dangling
    // "waiting on".
    if (on.empty()) return Error("the reply's `waitingOn` names nothing the receipt can show");
    receipt += std::string(kPartSeparator) + "waiting on " + on;
  }
  if (std::optional<std::string_view> note = filled_text(reply, "note"))
    receipt += std::string(kPartSeparator) + cut_line(*note);
  if (std::optional<std::string> next = next_stage_line(reply)) receipt += std::string(kPartSeparator) + *next;
  append_line(out, receipt);
  return {};
}

void render_check_receipt(std::string& out, const Json& reply, std::uint64_t n, bool done) {
  const std::string number = std::to_string(n);
  const Json* items = array(reply, "acceptance");
  // n is 1-based, so n of 2 reads acceptance[1]. Out of range, a missing list or an unlabelled
  // item all fall back to the plain "acceptance item n is done/open" line.
  if (items && n >= 1 && n <= items->size()) {
    if (std::optional<std::string_view> label = filled_text((*items)[n - 1], "label")) {
      append_line(out, id_of(reply) + "  " + number + ". [" + (done ? "x" : " ") + "] " + cut_line(*label));
      return;
    }
  }
  append_line(out, id_of(reply) + "  acceptance item " + number + (done ? " is done" : " is open"));
}

std::optional<std::string> suggestion_text(const Json& suggestions, std::string_view key) {
  if (!suggestions.is_array()) return std::nullopt;
  for (const Json& suggestion : suggestions) {
    // Only the first suggestion of the requested kind counts; if it lacks its value the result is
    // nullopt even when a later one has it.
    if (text(suggestion, "kind") != key) continue;
    std::string out;
    // Any key other than "effort" is read as a parent suggestion.
    if (key == "effort") {
      const Json* effort = member(suggestion, "effort");
      std::optional<std::int64_t> n = effort ? integer_of(*effort) : std::nullopt;
      if (!n) return std::nullopt;
      out = "effort " + std::to_string(*n);
    } else {
      const Json* parent = held(suggestion, "parent");
      if (!parent) return std::nullopt;
      out = "parent " + home_label(*parent);
    }
    // " by …" is added only when identity_label yields a name.
    if (const Json* by = member(suggestion, "by"))
      if (std::optional<std::string> who = identity_label(*by)) out += " by " + *who;
    return out;
  }
  return std::nullopt;
}

void render_suggest_receipt(std::string& out, const Json& reply, const std::vector<std::string_view>& sent) {
  const Json* suggestions = member(reply, "suggestions");
  // One line per key the command sent, in its order, so a key the reply does not echo still gets
  // "suggestion not recorded".
  for (std::string_view key : sent) {
    std::optional<std::string> suggested = suggestions ? suggestion_text(*suggestions, key) : std::nullopt;
    if (suggested)
      append_line(out, id_of(reply) + " suggested" + std::string(kPartSeparator) + *suggested);
    else
      append_line(out, id_of(reply) + "  suggestion not recorded");
  }
}

void render_settle_receipt(std::string& out, const Json& reply, bool undo) {
  const std::string id = id_of(reply);
  if (undo) {
    append_line(out, id + "  undone (back on loose ends)");
    return;
  }
  std::vector<std::string> parts;
  if (const Json* effort = member(reply, "effort"))
    if (std::string attribution = attribution_text(*effort); !attribution.empty())
      parts.push_back("effort: " + attribution);
  // scored is fixed before the home part is pushed, so it means an effort attribution was present.
  const bool scored = !parts.empty();
  const Json* parent = held(reply, "parent");
  if (parent) parts.push_back("home: " + home_label(*parent));
  const std::string joined = join(parts, kPartSeparator);
  // Both parts give "settled"; only one names the missing half as the reason it stays a loose end;
  // neither says so plainly.
  if (scored && parent)
    append_line(out, id + " settled" + std::string(kPartSeparator) + joined);
  else if (scored)
    append_line(out, id + " " + joined + std::string(kPartSeparator) + "still a loose end, it has no home yet");
  else if (parent)
    append_line(out, id + " " + joined + std::string(kPartSeparator) + "still a loose end, nobody has scored it");
  else
    append_line(out, id + " is not scored and has no home");
}

void render_relate_receipt(std::string& out, const Json& reply, std::string_view kind, std::string_view other) {
  std::string receipt = id_of(reply) + " " + std::string(kind) + " " + std::string(other);
  if (const Json* relations = array(reply, "relations")) {
    for (const Json& relation : *relations) {
      // The first relation matching both kind and other id adds its title and state; with no match
      // the receipt stays "{id} {kind} {other}".
      if (text(relation, "kind") != kind || text(relation, "id") != other) continue;
      if (std::optional<std::string_view> title = filled_text(relation, "title")) receipt += "  " + cut_line(*title);
      if (std::optional<std::string_view> state = filled_text(relation, "state"))
        receipt += "  (" + cut_line(*state) + ")";
      break;
    }
  }
  append_line(out, receipt);
}

void render_unrelate_receipt(std::string& out, const Json& reply, std::string_view kind, std::string_view other) {
  append_line(out, id_of(reply) + " has no " + std::string(kind) + " edge to " + std::string(other));
}

void render_rank_receipt(std::string& out, const Json& reply, const Json& lane_listing, std::string_view lane) {
  const std::string id = id_of(reply);
  const Json* items = array(lane_listing, "items");
  // The rank is shown against the listing's size; a listing without items gives "of 0" and no
  // rows.
  const std::size_t count = items ? items->size() : 0;
  append_line(out, id + " \u2192 rank " + std::to_string(integer(reply, "valueRank").value_or(0)) + " of " +
                std::to_string(count) + " in " + std::string(lane));
  for (std::size_t i = 0; i < count; ++i) {
    const Json& thread = (*items)[i];
    std::string position = std::to_string(i + 1);
    // Positions are padded to two characters, so 7 prints " 7" and 12 prints as is.
    if (position.size() < 2) position.insert(0, 2 - position.size(), ' ');
    // The arrow marks the row whose id equals the reply's id.
    std::string row = (cut_text(thread, "id") == id ? "\u2192 " : "  ") + position + "  " + cut_text(thread, "id") +
                      "  " + cut_text(thread, "title");
    if (std::optional<std::string> effort = effort_cell(thread)) row += "  " + *effort;
    append_line(out, row);
  }
}

void render_pull_receipt(std::string& out, const Json& reply) {
  append_line(out, "pulled " + held_texts(reply, {"id", "title"}));
  // The state is always listed, even when empty; owner, stage and next stage only when present,
  // with underscores in the stage shown as spaces.
  std::vector<std::string> parts{"state " + cut_text(reply, "state")};
  if (const Json* owner = member(reply, "owner"))
    if (std::optional<std::string> label = identity_label(*owner)) parts.push_back("yours as " + *label);
  if (std::optional<std::string_view> stage = filled_text(reply, "stage"))
    parts.push_back("stage " + underscores_as_spaces(cut_line(*stage)));
  if (std::optional<std::string> next = next_stage_line(reply)) parts.push_back(std::move(*next));
  append_line(out, join(parts, kPartSeparator));
  // The goal follows on its own labelled block after the summary line.
  if (std::optional<std::string_view> goal = filled_text(reply, "goal"))
    append_labelled_block(out, "goal: ", cut_value(*goal));
}

void render_capsule_receipt(std::string& out, const Json& reply) {
  std::string receipt = "capsule recorded; " + id_of(reply) + std::string(kPartSeparator) + "state " +
                        cut_text(reply, "state") + std::string(kPartSeparator) + "carried by ";
  const Json* owner = member(reply, "owner");
  std::optional<std::string> carrier = owner ? identity_label(*owner) : std::nullopt;
  // Without an owner label the capsule reads "carried by nobody".
  receipt += carrier ? *carrier : std::string("nobody");
  if (std::optional<std::string_view> stage = filled_text(reply, "stage"))
    receipt += std::string(kPartSeparator) + "stage " + underscores_as_spaces(cut_line(*stage));
  if (std::optional<std::string> next = next_stage_line(reply)) receipt += std::string(kPartSeparator) + *next;
  append_line(out, receipt);
}

}  // namespace orvel::quarin
