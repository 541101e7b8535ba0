// `tdrl diff grade`.

#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/uuid.h"
#include "src/comment_input/body.h"
#include "src/tdrl/accepted_reply.h"
#include "src/tdrl/diff/diff_request.h"
#include "src/tdrl/receipts.h"
#include "src/tdrl/tdrl.h"

namespace orvel {
namespace {

using Json = nlohmann::ordered_json;
using boost::asio::awaitable;

// Posts the eight scores and prints the outcome. Any non-success status becomes the error from
// `grade_error_message`. Success goes through `show_receipt` with the grade receipt, and `view`
// prints the reply.
awaitable<Status> send_grade(const ApiClient& client, RequestPath path, Json body,
                             std::string comment_id, bool json, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response,
                            co_await client.post(std::move(path), std::move(body)));
  if (!is_success(response.status)) co_return grade_error_message(response).error();
  // The text form needs nothing of the reply; `--json` needs one.
  auto view = [&comment_id, json](Output& o, const ApiResponse& reply) {
    // With `--json` the reply is printed as the service wrote it. Otherwise `render_grade_result`
    // prints the id as typed: "graded <id>" in the tests.
    return json ? print_accepted_reply(o, reply, true) : render_grade_result(o, reply, comment_id, false);
  };
  co_return show_receipt(out, response, receipt_of(tdrl_receipts::kDiffGrade, "the grade was recorded"), json, view);
}

Result<RequestPath> grade_path(const cli::DiffCommand::Grade& g) {
  // The repository is parsed first, so a bad owner/name is reported before a bad comment id.
  ORVEL_ASSIGN_OR_RETURN(auto repo, parse_owner_name(g.repo));
  // Checked here, not by the parser, so that a bad id is a plain refusal
  // (exit 1) and the id goes out exactly as typed.
  if (!parse_uuid(g.comment_id))
    return Error("comment id must be a UUID \u2014 copy it from `orvel tdrl diff comments --json`");
  // `parse_uuid` also takes the braced and urn:uuid forms, as the tests show. The id goes into the
  // path as typed, so the braces reach the service percent-encoded.
  return diff_repo_path(repo, {"comments", g.comment_id, "grades"});
}

Json grade_body(const cli::DiffCommand::Grade& g) {
  // The keys follow this fixed order in the body. The parser keeps each score between 1 and 5: the
  // tests show 0 and 6 exit 2.
  Json body = Json::object();
  body["security"] = g.security;
  body["dry"] = g.dry;
  body["resilience"] = g.resilience;
  body["maintainability"] = g.maintainability;
  body["correctness"] = g.correctness;
  body["relevance"] = g.relevance;
  body["actionability"] = g.actionability;
  body["clarity"] = g.clarity;
  return body;
}

}  // namespace

awaitable<Status> run_tdrl_diff_grade(RunContext& run, cli::DiffCommand::Grade grade) {
  Result<RequestPath> path = grade_path(grade);
  // A refusal is returned as an already-finished awaitable, so no request is made.
  if (!path) return async::ready(Status(std::move(path).error()));
  return send_grade(*run.client, std::move(*path), grade_body(grade), grade.comment_id, run.json,
                    run.out);
}

}  // namespace orvel
