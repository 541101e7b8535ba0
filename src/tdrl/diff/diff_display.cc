/*
 * Turns the service's diff replies into printed output, and its refusals into messages that name
 * the next step. map_diff_error maps a reply's status to an error, reading the body for 403 and
 * 409 through forbidden_error and the two conflict tables. show_changed_diff wraps a state
 * change's reply in a receipt whose view is render_one_diff. render_diff first gives each diff a
 * `url` from diff_web_url, built from the base URL, owner, repo and diff name. It then prints the
 * received JSON with that member set, or a table followed by one URL line per row.
 */
#include "src/tdrl/diff/diff_display.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/json/as_written.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "src/client/url.h"
#include "src/program/json_rows.h"
#include "src/program/table.h"
#include "src/tdrl/accepted_reply.h"
#include "src/tdrl/receipts.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// A code matched exactly, case included, against the whole sentence printed in its place. Both
// fields view string literals, so the table owns no storage.
struct CodeMessage {
  std::string_view code;
  std::string_view message;
};

// The service's machine-readable reasons for refusing a merge, retarget or
// close, each with the sentence that names the way out.
constexpr CodeMessage kConflictCodes[] = {
    {"expected_head_mismatch",
     "The branch moved since the head you pinned. Re-inspect the diff, then merge again with "
     "`--expect-head <fresh-sha>`."},
    {"expected_target_head_mismatch",
     "The target moved since the head you pinned. Re-inspect the target, then merge again with "
     "`--expect-target-head <fresh-sha>`."},
    {"land_head_unauthorized",
     "Tindrel will not land that head: it is not reachable from a queue-owned `agent/fleet-*` "
     "ref, or the caller is not the queue persona."},
    {"land_head_parent_mismatch",
     "The land-head is not based on the pinned target. Rebuild the candidate on the current "
     "target, then merge again with `--land-head <fresh-sha>` and `--expect-target-head "
     "<fresh-sha>`."},
    {"land_head_expect_target_required",
     "Land-head merges require a pinned target. Pass `--expect-target-head <sha>` with "
     "`--land-head`."},
    {"land_head_expect_target_unresolvable",
     "The pinned target head is not in this repository. Re-inspect the target, then merge again "
     "with `--expect-target-head <fresh-sha>`."},
    {"not_fast_forward",
     "The target moved since this diff branched, but nothing in the diff conflicts with it. "
     "There is no need to rebase locally: retry with `orvel tdrl diff merge <owner/repo> <diff> "
     "--rebase-if-needed` and Tindrel rebases server-side, proceeding only if the rebase is clean "
     "and the reviewed refs stay unchanged. This server action does not run repository "
     "verification checks; it carries Orvel agent attribution notes to rewritten commits."},
    {"rebase_conflict",
     "Tindrel cannot automatically rebase this diff, so `--rebase-if-needed` will not help. It "
     "either conflicts with its target or contains merge commits that must not be flattened. "
     "Rebase it locally, run the repository verification checks, push it again, then merge."},
    {"rebase_busy",
     "Tindrel is handling other rebases. Run the same merge command again in a moment."},
    {"rebase_inputs_moved",
     "The source or target moved while Tindrel was rebasing. Run the same merge command again; "
     "Tindrel will re-check the current refs."},
    {"rebase_source_missing",
     "The reviewed source branch is no longer available. Push it again before merging."},
    {"source_moved",
     "The source branch moved before Tindrel could finish the merge. Run the same merge command "
     "again; Tindrel will re-check the current source."},
    {"no head_sha",
     "This diff has no head commit recorded. Re-push the diff branch or inspect the diff before "
     "trying again."},
    {"repository merge state is busy; try again",
     "Another repository lifecycle action is finishing. Run the same merge command again in a "
     "moment."},
};

// Refusals that name the state the diff is in; the message quotes it.
struct PrefixMessage {
  // Every prefix ends in a space, so the text after it is the state alone.
  std::string_view prefix;
  // Printed before and after the state; they wrap it in backticks.
  std::string_view before, after;
};
// Tried in this order, and only after no exact code matched; the first prefix found wins.
constexpr PrefixMessage kConflictPrefixes[] = {
    {"cannot merge from ", "Cannot merge from state `", "`. Mark the diff ready before merging."},
    {"cannot close from ", "Cannot close from state `", "`."},
    {"cannot edit target from ", "Cannot retarget a diff from state `",
     "`; only open diffs can be retargeted."},
};

// True only when `key` holds a string equal to `expected`. A missing member, or one of another
// type, gives false.
bool string_member_is(const Json& value, const char* key, std::string_view expected) {
  const std::string* v = json::string_member(value, key);
  return v && *v == expected;
}

// A conflict reply's code: the structured one first; a plain `error` text
// other than the generic "conflict" hides the message.
std::optional<std::string> conflict_code(const Json& body) {
  // A structured `error.code` is preferred over any text.
  if (const Json* error = json::member(body, "error")) {
    if (const std::string* code = json::string_member(*error, "code")) return *code;
    // A bare `error` string is the code unless it is the generic "conflict", which maps to
    // nothing. In that case, and when `error` has neither form, the top-level `message` is tried.
    if (error->is_string() && error->get_ref<const std::string&>() != "conflict")
      return error->get<std::string>();
  }
  if (const std::string* message = json::string_member(body, "message")) return *message;
  return std::nullopt;
}

// Maps a 409 body to its way-out sentence. It yields nothing when the code is absent or unknown,
// so the caller falls back to the generic status error.
std::optional<Error> conflict_error(const Json& body) {
  std::optional<std::string> code = conflict_code(body);
  if (!code) return std::nullopt;
  // Exact matches come first. Some entries are whole sentences rather than snake_case codes, and
  // they match the service's text only when it is identical.
  for (const CodeMessage& known : kConflictCodes) {
    if (*code == known.code) return Error(std::string(known.message));
  }
  for (const PrefixMessage& known : kConflictPrefixes) {
    std::string_view rest = *code;
    if (!rest.starts_with(known.prefix)) continue;
    while (rest.starts_with(known.prefix)) rest.remove_prefix(known.prefix.size());
    // The state passes through cut_line like other outside text. For example, "cannot close from
    // merged" becomes "Cannot close from state `merged`."
    return Error(std::string(known.before) + cut_line(rest) + std::string(known.after));
  }
  return std::nullopt;
}

// Chooses a 403 message by action. merge and rebase-merge always get one, close and update get a
// fixed one, and any other action gets nothing, leaving the generic status error.
std::optional<Error> forbidden_error(const Json& body, std::string_view action) {
  if (action == "merge" || action == "rebase-merge") {
    // Only a top-level `error` string equal to "merge_not_granted" means the persona lacks its
    // grant. Every other merge refusal gets the owner/admin sentence.
    if (string_member_is(body, "error", "merge_not_granted"))
      return Error(
          "This persona does not have merge access for the repo. Ask an admin to grant persona "
          "merge access, or merge with an owner/admin credential.");
    return Error(
        "Merging requires repo owner/admin access. Persona credentials also need a merge grant "
        "for this repo.");
  }
  if (action == "close") return Error("Closing a diff requires write access to the repo.");
  if (action == "update") return Error("Updating a diff requires write access to the repo.");
  return std::nullopt;
}

// A missing member shows as "-" in its cell.
std::string text_cell(const Json& diff, const char* key) { return json::string_member_or(diff, key, "-"); }

// A missing or null owner shows an em dash, and an owner that is not an object shows an empty
// cell. An object shows its `display`, with " (persona)" added when `kind` is "persona":
// {"display":"ops","kind":"persona"} gives "ops (persona)".
std::string owner_cell(const Json& diff) {
  const Json* owner = json::member(diff, "owner");
  if (!owner || owner->is_null()) return "\u2014";
  if (!owner->is_object()) return "";
  std::string cell = json::string_member_or(*owner, "display", "");
  if (string_member_is(*owner, "kind", "persona")) cell += " (persona)";
  return cell;
}

}  // namespace

// Only status 200 passes the body through; every other status, other 2xx ones included, becomes an
// error. 401 and 404 get fixed messages whatever the body says.
Result<Json> map_diff_error(ApiResponse response, std::string_view action) {
  switch (response.status) {
    case 200:
      return std::move(response.body);
    case 401:
      return Error(std::string(kCredentialExpiredMessage));
    case 404:
      return Error("Tindrel repo or diff not found, or you lack access.");
    case 403:
      if (auto e = forbidden_error(response.body, action)) return std::move(*e);
      break;
    case 409:
      if (auto e = conflict_error(response.body)) return std::move(*e);
      break;
    default:
      break;
  }
  // Reached by 403 and 409 replies that nothing matched, and by every status without a case.
  return api_status_error(response.status, response.body);
}

// Only the pins that were given become keys, in this order, so a merge with no pins sends {}. A
// merge with only a land head sends just land_head_sha.
Json merge_guards_body(const std::optional<std::string>& expected_head,
                       const std::optional<std::string>& expected_target_head,
                       const std::optional<std::string>& land_head) {
  Json body = Json::object();
  if (expected_head) body["expected_head_sha"] = *expected_head;
  if (expected_target_head) body["expected_target_head_sha"] = *expected_target_head;
  if (land_head) body["land_head_sha"] = *land_head;
  return body;
}

namespace {

// `diff` as the service wrote it (`text`), with the `url` of `enriched`
// (`diff_web_url` of it) set: the diff's numbers and repeated keys stay.
std::string with_url_as_written(const Json& diff, std::string_view text, const Json& enriched) {
  // A diff that is not an object has no members to keep. Its enriched form, an object holding only
  // `url`, is written instead.
  if (!diff.is_object()) return json::to_compact(enriched);
  std::string compact;
  json::append_compact_json_text(compact, text);
  std::string url;
  // The address is JSON-encoded on its own, quotes included, and then placed as the raw text of
  // the compact object's `url` member.
  json::append_json_string(url, enriched.at("url").get_ref<const std::string&>());
  return json::set_member_as_written(std::move(compact), "url", url);
}

// For an array, each element's own text is found in `text` and rewritten separately, keeping the
// received elements in order.
Result<std::string> diffs_as_written(const Json& value, std::string_view text, const Json& enriched) {
  if (value.is_object()) return with_url_as_written(value, text, enriched);
  // An error from splitting `text` is returned as is, not replaced by the fallback.
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::vector<std::string_view>> elements, json::element_texts(text));
  // A text that is not the value's own array has no elements to keep.
  if (!elements.has_value() || elements->size() != value.size()) return json::to_compact(enriched);
  const std::vector<std::string_view> texts = *std::move(elements);
  std::string written = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) written += ',';
    // Index i names the same diff in `value`, `texts` and `enriched`; the size check above makes
    // the three agree in length.
    written += with_url_as_written(value[i], texts[i], enriched[i]);
  }
  written += ']';
  return written;
}

}  // namespace

// `text` is the received JSON of `value`. Every diff gets its `url` before anything is printed, so
// a bad base URL prints nothing at all.
Status render_diff(const DiffOutput& output, const Json& value, std::string_view text, std::string_view owner,
                   std::string_view name) {
  Json enriched;
  if (value.is_object()) {
    ORVEL_ASSIGN_OR_RETURN(enriched, diff_web_url(value, output.base_url, owner, name));
  } else if (value.is_array()) {
    enriched = Json::array();
    for (const Json& diff : value) {
      ORVEL_ASSIGN_OR_RETURN(Json with_url, diff_web_url(diff, output.base_url, owner, name));
      enriched.push_back(std::move(with_url));
    }
  } else {
    // Scalars, null included, hold no diff to show.
    return Error("expected JSON object or array");
  }
  // JSON mode prints the received text with `url` set, or the enriched values where that text
  // cannot be kept. The table below reads the enriched values.
  if (output.json) {
    ORVEL_ASSIGN_OR_RETURN(std::string written, diffs_as_written(value, text, enriched));
    return print_json_as_received(output.out, written);
  }

  ORVEL_ASSIGN_OR_RETURN(auto rows, json_rows(enriched));
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const Json* diff : rows) {
    // Cell order follows the header list passed to render_table; each missing string reads "-".
    cells.push_back({text_cell(*diff, "name"), text_cell(*diff, "state"), owner_cell(*diff),
                     text_cell(*diff, "target_ref"), text_cell(*diff, "head_sha"),
                     text_cell(*diff, "diff_ref")});
  }
  ORVEL_TRY(render_table(output.out, {"NAME", "STATE", "OWNER", "TARGET", "HEAD", "DIFF_REF"},
                         cells));
  // An address holds the diff's name, which may be of any size: cut like
  // any value from outside in a line of the program's own.
  for (const Json* diff : rows) {
    // URL lines follow the table in row order, one for each row whose `url` is a string.
    if (const std::string* url = json::string_member(*diff, "url"))
      ORVEL_TRY(output.out.write_line("URL: " + cut_line(*url)));
  }
  return {};
}

// Goes through render_diff's array path, so JSON output is a one-element array. `text` is
// bracketed to stay that array's text, and an empty `text` becomes "[null]" so the array still has
// exactly one element.
Status render_one_diff(const DiffOutput& output, Json diff, std::string_view text, std::string_view owner,
                       std::string_view name) {
  const std::string listed = "[" + std::string(text.empty() ? "null" : text) + "]";
  return render_diff(output, Json::array({std::move(diff)}), listed, owner, name);
}

Status show_changed_diff(const DiffOutput& output, const ApiResponse& reply, std::string_view action,
                         std::string_view owner, std::string_view name, std::string_view diff) {
  // Renders whatever reply show_receipt passes into the Output it is given, keeping this call's
  // base URL and JSON mode. It captures `output` by reference, so it is only valid during this
  // call.
  auto view = [&output, owner, name](Output& out, const ApiResponse& changed) -> Status {
    // A reply with neither a parsed body nor any text holds no diff to render.
    if (changed.body.is_null() && changed.text.empty()) return Error("the reply is empty");
    return render_one_diff(DiffOutput{out, output.base_url, output.json}, changed.body, changed.text, owner, name);
  };
  // With action "close" this reads "the diff close was accepted".
  const std::string accepted = "the diff " + std::string(action) + " was accepted";
  // Owner/repo and the diff name are shell-quoted, so names with spaces or quotes can be pasted
  // back as a command.
  const std::string shown_by = "orvel tdrl diff show " + shell_quote(std::string(owner) + "/" + std::string(name)) +
                               " " + shell_quote(diff);
  return show_receipt(output.out, reply, receipt_of(tdrl_receipts::kDiffChange, accepted, shown_by), output.json,
                      view);
}

// Builds the web address from the base URL's path followed by owner, repo, the literal "diff" and
// the diff's `name`.
Result<Json> diff_web_url(const Json& diff, std::string_view base_url, std::string_view owner,
                          std::string_view name) {
  const std::string* diff_name = json::string_member(diff, "name");
  const std::string base(base_url);
  Result<BaseUrl> parsed = BaseUrl::parse(base);
  if (!parsed) {
    // A URL that cannot serve as a base gets its own message. Every other parse failure keeps its
    // error, with the base URL added as context.
    if (parsed.error().message() == kNotABaseUrlMessage) return Error("base URL cannot be a base: " + base);
    return std::move(parsed).error().context("invalid base URL: " + base);
  }
  BaseUrl& url = *parsed;
  // A bare "/" path is cleared so joining doesn't produce "//". For example, base path "/" with
  // owner acme, repo app and diff fix-1 gives "/acme/app/diff/fix-1".
  if (url.path == "/") url.path.clear();
  for (std::string_view segment :
       {owner, name, std::string_view("diff"),
        diff_name ? std::string_view(*diff_name) : std::string_view()}) {
    // A segment that is exactly "." or ".." is dropped rather than encoded, so the address gets no
    // dot segment. A diff without a `name` string adds an empty segment after its '/'.
    if (segment == "." || segment == "..") continue;
    url.path += '/';
    url.path += encode_path_segment(segment, url.special);
  }
  // A non-object diff yields an object holding only `url`, and an existing `url` member is
  // replaced.
  Json out = diff.is_object() ? diff : Json::object();
  out["url"] = url.str();
  return out;
}

}  // namespace orvel
