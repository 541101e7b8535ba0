/*
 * Turns the service's JSON replies for the repository verbs into what the command prints: tables
 * for the listings, and single lines for a scheduled deletion, visibility and auto-delete. With
 * `json` most renderers print the reply unchanged, or as received. `render_visibility` prints a
 * summary object of its own. Keys are read through the lenient member helpers, which give nothing
 * for a key that is absent or of another type. Listings fill that gap with "-", while renderers
 * that need a key fail through `required_string`. The pending-deletion page builds every row
 * before it writes a line, so a bad row leaves the output empty.
 */
#include "src/tdrl/repo/repo_render.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/program/json_rows.h"
#include "src/program/table.h"
#include "src/tdrl/accepted_reply.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;

// Named here because the renderers' `json` flag hides the namespace.
using json::array_member;
using json::bool_member;
using json::string_member;

// Returns the string under `key`, or fails with "<what> response missing <key>". A key holding a
// non-string, or a reply that is not an object, counts as missing: `what` "visibility" and key
// "owner" on `[]` give "visibility response missing owner".
Result<std::string> required_string(const ordered_json& value, std::string_view key,
                                     std::string_view what) {
  if (const std::string* s = string_member(value, key)) return *s;
  return Error(std::string(what) + " response missing " + std::string(key));
}

// Whether `repo restore` takes `part` back as one half of OWNER/NAME: the
// parser splits at the first "/", the request refuses what would address
// another path, and no argument can carry a NUL.
bool restorable(std::string_view part) {
  // The two character checks come first. `check_path_segment` then refuses segments the request
  // path would not take, such as ".", ".." or an empty one.
  return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos &&
         check_path_segment(part).ok();
}

}  // namespace

// `nullopt` comes from a key that is absent or not a boolean, and it gives "-". Callers that need
// a definite answer check for it first, as `render_visibility` does.
const char* visibility_word(std::optional<bool> is_public) {
  if (!is_public) return "-";
  return *is_public ? "public" : "private";
}

// With `json` the reply prints unchanged. Otherwise `json_rows` takes an array, or one object as a
// single row, and fails with "expected JSON object or array" for anything else, such as a bare
// string.
Status render_repo_list(Output& out, const ApiResponse& reply, bool json) {
  if (json) return print_reply(out, reply);
  ORVEL_ASSIGN_OR_RETURN(auto elements, json_rows(reply.body));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(elements.size());
  // A key that is missing or not a string shows "-", so no row is ever refused. A present empty
  // string shows as an empty cell.
  auto cell = [](const ordered_json& row, std::string_view key) {
    const std::string* s = string_member(row, key);
    return s ? *s : std::string("-");
  };
  for (const ordered_json* row : elements) {
    // The order of these cells must match the header order at the `render_table` call below.
    rows.push_back({cell(*row, "owner"), cell(*row, "name"),
                    visibility_word(bool_member(*row, "is_public")), cell(*row, "default_branch"),
                    cell(*row, "git_url")});
  }
  return render_table(out, {"OWNER", "NAME", "VISIBILITY", "DEFAULT", "GIT_URL"}, rows);
}

// The two checks only validate. A reply lacking a string `owner` or `name` fails before any table
// line is written. With both present, the reply is drawn as a one-row listing.
Status render_created_repo(Output& out, const ApiResponse& reply, bool json) {
  if (json) return print_accepted_reply(out, reply, true);
  ORVEL_TRY(required_string(reply.body, "owner", "repository"));
  ORVEL_TRY(required_string(reply.body, "name", "repository"));
  return render_repo_list(out, reply, false);
}

// Stops at the first element that lacks a string owner, name or purge_after, checked in that key
// order, so the error names that key. An element that is not an object fails on owner.
Result<std::vector<std::vector<std::string>>> pending_deletion_rows(const ordered_json& repos) {
  std::vector<std::vector<std::string>> rows;
  for (const ordered_json& element : repos) {
    std::vector<std::string> row;
    for (const char* key : {"owner", "name", "purge_after"}) {
      ORVEL_ASSIGN_OR_RETURN(std::string cell, required_string(element, key, "repository"));
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Status render_pending_deletions(Output& out, const ApiResponse& response, bool json) {
  if (json) return print_reply(out, response);
  const ordered_json& reply = response.body;
  // A reply that is not an object, or whose `repos` is absent or not an array, is refused before
  // anything is written.
  const ordered_json* repos = array_member(reply, "repos");
  if (!repos)
    return Error("pending deletion response missing repos");
  // Every row is checked before the first line is written.
  ORVEL_ASSIGN_OR_RETURN(auto rows, pending_deletion_rows(*repos));
  ORVEL_TRY(render_table(out, {"OWNER", "NAME", "PERMANENT DELETION"}, rows));
  // Only a string cursor adds the line; null or absent means there is no next page. `shell_option`
  // quotes the cursor so it pastes as one argument, even when it is empty or starts with "-".
  if (const std::string* cursor = string_member(reply, "next_cursor"))
    return out.write_line("Next page: orvel tdrl repo pending-deletion " + shell_option("--cursor", *cursor));
  return {};
}

Status render_deletion_scheduled(Output& out, const ApiResponse& response, bool json) {
  if (json) return print_accepted_reply(out, response, true);
  const ordered_json& reply = response.body;
  ORVEL_ASSIGN_OR_RETURN(std::string owner, required_string(reply, "owner", "repository"));
  ORVEL_ASSIGN_OR_RETURN(std::string name, required_string(reply, "name", "repository"));
  ORVEL_ASSIGN_OR_RETURN(std::string purge_after, required_string(reply, "purge_after", "repository"));
  // `repo` is joined before `cut_line` shortens it for display. The restore command below uses the
  // uncut value.
  const std::string repo = owner + "/" + name;
  ORVEL_TRY(out.write_line("Scheduled " + cut_line(repo) + " for permanent deletion at " + cut_line(purge_after) +
                           "."));
  // Owner is checked before name. The first value that fails writes a line naming it and returns,
  // which leaves the restore command out.
  for (const auto& [what, part] : {std::pair{"owner", &owner}, std::pair{"name", &name}}) {
    const std::string named = "No restore command is shown: the reply names the " + std::string(what) + " " +
                              quoted_name(*part);
    if (!restorable(*part)) return out.write_line(named + ", which orvel tdrl repo restore cannot take.");
    // A command is only of use whole, and a line cuts what is longer.
    if (!shown_whole(*part)) return out.write_line(named + ", longer than a line shows.");
  }
  // Reached only when both halves passed both checks. `shell_arguments` quotes owner/name as one
  // word, so the printed command can be run as shown.
  return out.write_line("Restore before then: orvel tdrl repo restore " + shell_arguments({repo}));
}

// Keys are checked before the `json` branch, unlike the other renderers. So `--json` also fails on
// a reply without owner, name or a boolean is_public.
Status render_visibility(Output& out, const ApiResponse& response, bool json) {
  const ordered_json& reply = response.body;
  ORVEL_ASSIGN_OR_RETURN(std::string owner, required_string(reply, "owner", "visibility"));
  ORVEL_ASSIGN_OR_RETURN(std::string name, required_string(reply, "name", "visibility"));
  std::optional<bool> is_public = bool_member(reply, "is_public");
  if (!is_public) return Error("visibility response missing is_public");
  const std::string repo = owner + "/" + name;
  const char* word = visibility_word(is_public);
  if (json) {
    // Only these three keys are kept; any other key in the reply is dropped.
    return print_json(out, ordered_json{{"repository", repo}, {"visibility", word},
                                        {"is_public", *is_public}});
  }
  return out.write_line(repo + " " + word);
}

// A missing or non-boolean value reads as off, and so does a reply that is not an object.
Status render_auto_delete(Output& out, const ApiResponse& reply, bool json) {
  if (json) return print_reply(out, reply);
  const bool on = bool_member(reply.body, "auto_delete_merged_branches").value_or(false);
  return out.write_line(std::string("auto-delete merged branches: ") + (on ? "on" : "off"));
}

// Shown after a settings change. The check runs before the `json` branch, so even `--json` fails
// rather than print settings without the value.
Status render_auto_delete_read_back(Output& out, const ApiResponse& reply, bool json) {
  if (!bool_member(reply.body, "auto_delete_merged_branches"))
    return Error("repository settings response missing auto_delete_merged_branches");
  return render_auto_delete(out, reply, json);
}

}  // namespace orvel
