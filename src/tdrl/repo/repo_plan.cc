#include "src/tdrl/repo/repo_plan.h"

#include "lib/base/async/ready.h"

namespace orvel {
namespace {

using nlohmann::ordered_json;

RequestPath repo_settings_path(const std::pair<std::string, std::string>& repo) {
  return repo_action_path(repo, "settings");
}

// Only the last reply is shown, so an earlier one that cannot be read takes
// nothing away.
Result<ApiResponse> step_outcome(const ApiClient& client, Result<ApiResponse> reply, const RepoStep& step,
                                 bool shown) {
  if (!reply) {
    if (!shown && step.changes && client.take_unread_reply(reply.error())) return ApiResponse{step.status, {}};
    return std::move(reply).error();
  }
  if (step.changes && is_success(reply->status)) return std::move(*reply);
  return expect_status(std::move(*reply), step.status);
}

boost::asio::awaitable<Status> perform_repo_plan(const ApiClient& client, Output& out, RepoPlan plan) {
  ApiResponse last;
  bool changed = false;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const RepoStep& step = plan.steps[i];
    Result<ApiResponse> reply = co_await step.send(client);
    Result<ApiResponse> ok = step_outcome(client, std::move(reply), step, i + 1 == plan.steps.size());
    // The service applied the change: what fails after it is told, never
    // as the change's failure.
    if (!ok && changed) co_return read_back_failed("check it with " + plan.check, ok.error());
    if (!ok) co_return std::move(ok).error();
    changed = changed || step.changes;
    last = std::move(*ok);
  }
  if (!changed) co_return plan.render(out, last);
  if (plan.steps.back().changes)
    co_return show_receipt(out, last, receipt_of(plan.receipt, plan.accepted, plan.check), plan.json, plan.render);
  // What was read back is shown only whole: a value it lacks would show as
  // a default, which the change may just have replaced.
  StringOutput shown;
  if (Status s = plan.render(shown, last); !s) co_return read_back_unshown("check it with " + plan.check, s.error());
  co_return out.write_raw(shown.text());
}

}  // namespace

RepoStep get_step(RequestPath path) {
  return {[path = std::move(path)](const ApiClient& c) { return c.get(path); }, 200};
}

RepoStep post_step(RequestPath path, ordered_json body, std::uint16_t status) {
  return {[path = std::move(path), body = std::move(body)](const ApiClient& c) {
            return c.post(path, body);
          },
          status, true};
}

RequestPath internal_repos_path() { return {"internal", "repos"}; }

RequestPath repo_action_path(const std::pair<std::string, std::string>& repo, const char* action) {
  return {"v1", "repos", repo.first, repo.second, action};
}

Result<RepoStep> fetch_repo_settings(const std::string& repo) {
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(repo));
  return get_step(repo_settings_path(split));
}

Result<std::vector<RepoStep>> change_repo_settings(const std::string& repo, ordered_json change) {
  ORVEL_ASSIGN_OR_RETURN(auto split, parse_owner_name(repo));
  RepoStep patch{[path = repo_settings_path(split), change = std::move(change)](const ApiClient& c) {
                   return c.patch(path, change);
                 },
                 204, true};
  ORVEL_ASSIGN_OR_RETURN(RepoStep reread, fetch_repo_settings(repo));
  return std::vector<RepoStep>{std::move(patch), std::move(reread)};
}

ReceiptView render_with(RepoRenderer render, bool json) {
  return [render, json](Output& out, const ApiResponse& reply) { return render(out, reply, json); };
}

ReceiptView render_as_received(bool json) {
  return [json](Output& out, const ApiResponse& reply) { return print_accepted_reply(out, reply, json); };
}

boost::asio::awaitable<Status> run_repo_plan(RunContext& run, Result<RepoPlan> plan) {
  // A refusal completes at once; only a plan that sends runs as a coroutine.
  if (!plan) return async::ready<Status>(std::move(plan).error());
  return perform_repo_plan(*run.client, run.out, std::move(*plan));
}

}  // namespace orvel
