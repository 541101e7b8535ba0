/*
 * Turns each `tdrl repo` verb into a Plan of HTTP steps and performs them against the service. The
 * Planner is visited over the command's verb and builds the Plan: the path, the body and the
 * renderer for each verb. Any check that needs no reply, such as the delete confirmation or the
 * split of owner/name, fails while the Plan is built, so nothing is sent. perform then sends the
 * steps in order, stops at the first transport error or unexpected status, and hands the body of
 * the final reply to the Plan's renderer. The render_* functions check the reply's fields and
 * write it as a table, a line of text or JSON.
 */
#include "src/tdrl/repo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/shell_quote.h"
#include "src/client/api_client.h"
#include "src/program/json_rows.h"
#include "src/program/table.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;
using R = cli::RepoCommand;

/// The string at `key`, when `value` is an object holding one there.
const std::string* string_at(const ordered_json& value, std::string_view key) {
  // Returns nullptr when the value is not an object, has no such key, or holds a non-string there.
  // The pointer points into `value` and lives only as long as it does.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Returns nullopt both for a missing key and for a non-boolean value, so callers can tell either
// one apart from a real false.
std::optional<bool> bool_at(const ordered_json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The error names both parts: what "repository" with key "owner" gives "repository response
// missing owner".
Result<std::string> required_string(const ordered_json& value, std::string_view key,
                                     std::string_view what) {
  if (const std::string* s = string_at(value, key)) return *s;
  return Error(std::string(what) + " response missing " + std::string(key));
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath internal_repos() { return {"internal", "repos"}; }
RequestPath deletion_pending() { return {"v1", "repos", "deletion-pending"}; }
// For example, the pair {"owner","name"} with action "delete" gives the path
// v1/repos/owner/name/delete.
RequestPath repo_path(const std::pair<std::string, std::string>& repo, const char* action) {
  return {"v1", "repos", repo.first, repo.second, action};
}
RequestPath settings_path(const std::pair<std::string, std::string>& repo) {
  return repo_path(repo, "settings");
}
// The branch goes in as a single path element after "reap-branch", under the internal prefix
// rather than v1.
RequestPath reap_path(const std::pair<std::string, std::string>& repo, const std::string& branch) {
  return {"internal", "repos", repo.first, repo.second, "reap-branch", branch};
}
// Builds a one-field object; for example, one_key("expected_tip", t) gives {"expected_tip": t}.
template <class V>
ordered_json one_key(const char* key, V value) {
  ordered_json body = ordered_json::object();
  body[key] = value;
  return body;
}
ordered_json create_body(const std::string& name, bool is_public) {
  return {{"name", name}, {"is_public", is_public}};
}
ordered_json reap_body(const std::string& expected_tip) { return one_key("expected_tip", expected_tip); }
QueryPairs cursor_query(const std::string& cursor) { return {{"cursor", cursor}}; }

/// One request of a verb and the one status that answers it.
struct Step {
  // Takes the client and starts the request; path and body are captured by value, so the Step does
  // not depend on the planner's locals once it returns.
  std::function<boost::asio::awaitable<Result<ApiResponse>>(const ApiClient&)> send;
  // The single status expect_status accepts for this step; any other status ends the plan.
  std::uint16_t status;
};

/// What a verb does: its requests in order, then the last reply rendered.
/// Every check that needs no service is made while the plan is built, so a
/// refused command sends nothing.
struct Plan {
  std::vector<Step> steps;
  std::function<Status(const ordered_json&)> render;
};

// A plain GET is answered by 200.
Step get(RequestPath path) {
  return {[path = std::move(path)](const ApiClient& c) { return c.get(path); }, 200};
}
Step post(RequestPath path, ordered_json body, std::uint16_t status) {
  return {[path = std::move(path), body = std::move(body)](const ApiClient& c) {
            return c.post(path, body);
          },
          status};
}

/// GET of the repository settings, which the visibility and auto-delete verbs share.
Result<Step> fetch_repo_settings(const std::string& repo) {
  // A repo that is not in owner/name form returns parse_owner_name's error, and no Step is made.
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(repo));
  return get(settings_path(split));
}

/// A settings change is answered with no content; the settings are then read
/// again, so what is shown is what the service holds.
Result<std::vector<Step>> change_settings(const std::string& repo, ordered_json change) {
  // A badly formed repo fails here, before either step exists.
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(repo));
  // The PATCH carries only the changed field and expects 204 with no body, so the re-read GET
  // after it supplies what is shown.
  Step patch{[path = settings_path(split), change = std::move(change)](const ApiClient& c) {
               return c.patch(path, change);
             },
             204};
  ORVEL_ASSIGN_OR_RETURN(Step reread, fetch_repo_settings(repo));
  return std::vector<Step>{std::move(patch), std::move(reread)};
}

using Renderer = Status (*)(Output&, const ordered_json&, bool);

// Captures `out` by reference: the Output must outlive the plan, which holds while the plan runs
// inside run_repo.
std::function<Status(const ordered_json&)> with(Renderer render, bool json, Output& out) {
  return [render, json, &out](const ordered_json& reply) { return render(out, reply, json); };
}

// Ignores the --json flag: the reply is always printed as JSON.
std::function<Status(const ordered_json&)> as_json(Output& out) {
  return [&out](const ordered_json& reply) { return print_json(out, reply); };
}

// One plan per verb.
struct Planner {
  bool json;
  Output& out;

  Result<Plan> operator()(const R::List&) const {
    return Plan{{get(internal_repos())}, with(render_repo_list, json, out)};
  }
  Result<Plan> operator()(const R::PendingDeletion& c) const {
    // The cursor is the service's and goes back as it came, even empty.
    Step list = get(deletion_pending());
    // The presence of a cursor, not its content, selects the query form, so an empty cursor is
    // still sent as cursor=.
    if (c.cursor) {
      list.send = [query = cursor_query(*c.cursor)](const ApiClient& client) {
        return client.get_with_query(deletion_pending(), query);
      };
    }
    return Plan{{std::move(list)}, with(render_pending_deletions, json, out)};
  }
  Result<Plan> operator()(const R::Create& c) const {
    // The name is the service's to judge: it is sent as typed.
    return Plan{{post(internal_repos(), create_body(c.name, !c.private_repo), 201)},
                with(render_repo_list, json, out)};
  }
  Result<Plan> operator()(const R::Delete& c) const {
    // The confirmation is the user's second typing of the name, compared byte
    // for byte before the name is even split: nothing guesses what was meant.
    if (c.confirm != c.repo) return Error("--confirm must exactly match " + c.repo);
    // Reached only when the confirmation matched; a name that then fails to split is still refused
    // before anything is sent.
    ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(c.repo));
    return Plan{{post(repo_path(split, "delete"), ordered_json::object(), 200)},
                with(render_deletion_scheduled, json, out)};
  }
  Result<Plan> operator()(const R::Restore& c) const {
    ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(c.repo));
    // The text line is built at plan time from the repo as typed, not from the reply; in JSON mode
    // the reply is printed as received.
    auto render = json ? as_json(out) : [line = "Restored " + c.repo + ".\n", &o = out](const ordered_json&) {
      return o.write(line);
    };
    return Plan{{post(repo_path(split, "restore"), ordered_json::object(), 200)}, std::move(render)};
  }
  Result<Plan> operator()(const R::GetVisibility& c) const {
    ORVEL_ASSIGN_OR_RETURN(Step fetch, fetch_repo_settings(c.repo));
    return Plan{{std::move(fetch)}, with(render_visibility, json, out)};
  }
  Result<Plan> operator()(const R::SetVisibility& c) const {
    // true maps to "public" and false to "private", so the PATCH body is {"visibility":"public"}
    // or {"visibility":"private"}, followed by the settings re-read.
    ORVEL_ASSIGN_OR_RETURN(
        auto steps,
        change_settings(c.repo, one_key("visibility", visibility_word(c.visibility ==
                                                                      cli::RepoVisibility::kPublic))));
    return Plan{std::move(steps), with(render_visibility, json, out)};
  }
  Result<Plan> operator()(const R::GetAutoDeleteMergedBranches& c) const {
    ORVEL_ASSIGN_OR_RETURN(Step fetch, fetch_repo_settings(c.repo));
    return Plan{{std::move(fetch)}, with(render_auto_delete, json, out)};
  }
  Result<Plan> operator()(const R::SetAutoDeleteMergedBranches& c) const {
    // Sends {"auto_delete_merged_branches": true} for on and false for off, then re-reads the
    // settings.
    ORVEL_ASSIGN_OR_RETURN(
        auto steps,
        change_settings(c.repo, one_key("auto_delete_merged_branches", c.value == cli::OnOff::kOn)));
    return Plan{std::move(steps), with(render_auto_delete, json, out)};
  }
  Result<Plan> operator()(const R::ReapBranch& c) const {
    ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(c.repo));
    // The outcome of a compare-and-delete is the service's record: no text form.
    return Plan{{post(reap_path(split, c.branch), reap_body(c.expected_tip), 200)}, as_json(out)};
  }
};

// Each step must succeed before the next is sent; only the body of the final step reaches render,
// and earlier bodies are overwritten.
boost::asio::awaitable<Status> perform(const ApiClient& client, Plan plan) {
  ordered_json last;
  for (const Step& step : plan.steps) {
    Result<ApiResponse> reply = co_await step.send(client);
    // A transport failure ends the plan, and later steps are never sent.
    if (!reply) co_return std::move(reply).error();
    Result<ApiResponse> ok = expect_status(std::move(*reply), step.status);
    if (!ok) co_return std::move(ok).error();
    last = std::move(ok->body);
  }
  co_return plan.render(last);
}

}  // namespace

// nullopt, from a missing or non-boolean is_public, shows as "-" in tables.
const char* visibility_word(std::optional<bool> is_public) {
  if (!is_public) return "-";
  return *is_public ? "public" : "private";
}

Status render_repo_list(Output& out, const ordered_json& reply, bool json) {
  if (json) return print_json(out, reply);
  // json_rows decides which reply shapes give rows; its error is returned before any output.
  ORVEL_ASSIGN_OR_RETURN(auto elements, json_rows(reply));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(elements.size());
  // A missing or non-string field shows as "-" instead of failing the whole listing.
  auto cell = [](const ordered_json& row, std::string_view key) {
    const std::string* s = string_at(row, key);
    return s ? *s : std::string("-");
  };
  for (const ordered_json* row : elements) {
    rows.push_back({cell(*row, "owner"), cell(*row, "name"),
                    visibility_word(bool_at(*row, "is_public")), cell(*row, "default_branch"),
                    cell(*row, "git_url")});
  }
  return render_table(out, {"OWNER", "NAME", "VISIBILITY", "DEFAULT", "GIT_URL"}, rows);
}

// Every element must hold string owner, name and purge_after; the first one missing any of them
// fails the whole list.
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

Status render_pending_deletions(Output& out, const ordered_json& reply, bool json) {
  if (json) return print_json(out, reply);
  // The reply must be an object whose "repos" is an array; otherwise an error is returned and
  // nothing is written.
  auto repos = reply.is_object() ? reply.find("repos") : reply.end();
  if (!reply.is_object() || repos == reply.end() || !repos->is_array())
    return Error("pending deletion response missing repos");
  // Every row is checked before the first line is written.
  ORVEL_ASSIGN_OR_RETURN(auto rows, pending_deletion_rows(*repos));
  ORVEL_TRY(render_table(out, {"OWNER", "NAME", "PERMANENT DELETION"}, rows));
  // The cursor is shell-quoted so the printed command can be pasted as it stands; with no string
  // next_cursor, no hint line is printed.
  if (const std::string* cursor = string_at(reply, "next_cursor"))
    return out.write("Next page: orvel tdrl repo pending-deletion --cursor " + shell_quote(*cursor) +
                     "\n");
  return {};
}

Status render_deletion_scheduled(Output& out, const ordered_json& reply, bool json) {
  if (json) return print_json(out, reply);
  // All three fields are checked before anything is written, so a partial reply prints nothing.
  ORVEL_ASSIGN_OR_RETURN(std::string owner, required_string(reply, "owner", "repository"));
  ORVEL_ASSIGN_OR_RETURN(std::string name, required_string(reply, "name", "repository"));
  ORVEL_ASSIGN_OR_RETURN(std::string purge_after, required_string(reply, "purge_after", "repository"));
  const std::string repo = owner + "/" + name;
  return out.write("Scheduled " + repo + " for permanent deletion at " + purge_after +
                   ".\nRestore before then: orvel tdrl repo restore " + repo + "\n");
}

// Unlike the other renderers, JSON mode is reshaped too, and the fields are checked first, so a
// reply lacking owner, name or is_public fails in both modes.
Status render_visibility(Output& out, const ordered_json& reply, bool json) {
  ORVEL_ASSIGN_OR_RETURN(std::string owner, required_string(reply, "owner", "visibility"));
  ORVEL_ASSIGN_OR_RETURN(std::string name, required_string(reply, "name", "visibility"));
  std::optional<bool> is_public = bool_at(reply, "is_public");
  if (!is_public) return Error("visibility response missing is_public");
  const std::string repo = owner + "/" + name;
  const char* word = visibility_word(is_public);
  if (json) {
    return print_json(out, ordered_json{{"repository", repo}, {"visibility", word},
                                        {"is_public", *is_public}});
  }
  return out.write(repo + " " + word + "\n");
}

Status render_auto_delete(Output& out, const ordered_json& reply, bool json) {
  if (json) return print_json(out, reply);
  // A missing or non-boolean field is shown as off.
  const bool on = bool_at(reply, "auto_delete_merged_branches").value_or(false);
  return out.write(std::string("auto-delete merged branches: ") + (on ? "on" : "off") + "\n");
}

boost::asio::awaitable<Status> run_repo(RunContext& run, cli::RepoCommand command) {
  // Every Planner overload returns Result<Plan>, so a refusal from any verb arrives here as an
  // error.
  Result<Plan> plan = std::visit(Planner{run.json, run.out}, command.verb);
  // A refusal completes at once; only a plan that sends runs as a coroutine.
  if (!plan) return async::ready<Status>(std::move(plan).error());
  return perform(*run.client, std::move(*plan));
}

}  // namespace orvel
