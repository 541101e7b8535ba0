/*
 * Builds the loose-ends requests and prints their replies. A single kind named on the command line
 * goes to run_single, which reads one page of either decision-kind loose ends or a parent group,
 * continuing from `--cursor` when given. `--kind all` goes to run_all, which reads the first page
 * of all four decision kinds in one request and of both parent groups, then prints the three
 * replies as one JSON object or one view. Every reply passes expect_quarin_ok before anything is
 * printed.
 */
#include "src/quarin/loose_ends.h"

#include <utility>
#include <variant>

#include "src/client/response.h"
#include "src/quarin/runner.h"

namespace orvel::quarin {

namespace {

// The label that both endpoints' status checks use in their messages.
constexpr std::string_view kLabel = "loose-ends";

RequestPath loose_ends_path() { return {"api", "quarin", "loose-ends"}; }
RequestPath parents_path() { return {"api", "quarin", "loose-ends", "parents"}; }

/// A single kind the command line names: a decision kind or a parent group.
using SingleKind = std::variant<DecisionKind, ParentGroup>;

// Four command-line kinds map to decision kinds and two map to parent groups; kAll yields nullopt,
// which run_loose_ends reads as every kind.
std::optional<SingleKind> single_kind(cli::LooseEndsKind kind) {
  switch (kind) {
    case cli::LooseEndsKind::kComplexity:
      return DecisionKind::kComplexity;
    case cli::LooseEndsKind::kHome:
      return DecisionKind::kHome;
    case cli::LooseEndsKind::kDecompose:
      return DecisionKind::kDecompose;
    case cli::LooseEndsKind::kPlan:
      return DecisionKind::kPlan;
    case cli::LooseEndsKind::kUnplanned:
      return ParentGroup::kUnplanned;
    case cli::LooseEndsKind::kOrphaned:
      return ParentGroup::kOrphaned;
    case cli::LooseEndsKind::kAll:
      break;
  }
  return std::nullopt;
}

// fetch_loose_end_parents leaves the status unchecked; this wrapper adds the check, so both paths
// below get only accepted replies.
boost::asio::awaitable<Result<ApiResponse>> fetch_parents_ok(const ApiClient& client, ParentGroup group,
                                                             std::uint16_t limit, std::optional<std::string> cursor) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await fetch_loose_end_parents(client, group, limit, std::move(cursor)));
  co_return expect_quarin_ok(std::move(reply), kLabel);
}

// command.limit sets the page size and is also handed to the printer, and command.cursor continues
// an earlier page.
boost::asio::awaitable<Status> run_single(RunContext& run, SingleKind kind, cli::QuarinCommand::LooseEnds command) {
  ApiResponse reply;
  if (const DecisionKind* decision = std::get_if<DecisionKind>(&kind)) {
    ORVEL_CO_ASSIGN_OR_RETURN(reply,
                              co_await fetch_loose_ends(*run.client, *decision, command.limit, command.cursor));
  } else {
    ORVEL_CO_ASSIGN_OR_RETURN(reply, co_await fetch_parents_ok(*run.client, std::get<ParentGroup>(kind),
                                                               command.limit, command.cursor));
  }
  // JSON mode prints the reply as it is. The text view passes true to the renderers, where run_all
  // passes false to the same renderers.
  co_return print_json_or_text(run.out, run.json, reply, [&](std::string& text, const Json& r) {
    LooseEndsPrinter printer{text, command.limit};
    if (const DecisionKind* decision = std::get_if<DecisionKind>(&kind))
      return render_loose_ends(printer, *decision, r, true);
    return render_loose_end_parents(printer, std::get<ParentGroup>(kind), r, true);
  });
}

// Three requests run in turn; the first failure returns before anything is printed, so output
// appears only when all three succeed.
boost::asio::awaitable<Status> run_all(RunContext& run, std::uint16_t limit) {
  const ApiClient& client = *run.client;
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse loose_ends,
                            co_await fetch_loose_ends(client, std::nullopt, limit, std::nullopt));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse unplanned,
                            co_await fetch_parents_ok(client, ParentGroup::kUnplanned, limit, std::nullopt));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse orphaned,
                            co_await fetch_parents_ok(client, ParentGroup::kOrphaned, limit, std::nullopt));
  if (run.json)
    co_return print_reply_object(run.out,
                                 {{"looseEnds", &loose_ends}, {"unplanned", &unplanned}, {"orphaned", &orphaned}});
  co_return write_view(run.out, [&](std::string& text) -> Status {
    LooseEndsPrinter printer{text, limit};
    // The single decision-kind reply holds all four kinds, and it is rendered once per kind in
    // this order.
    for (DecisionKind kind : {DecisionKind::kComplexity, DecisionKind::kHome, DecisionKind::kDecompose,
                              DecisionKind::kPlan})
      ORVEL_TRY(render_loose_ends(printer, kind, loose_ends.body, false));
    // The requests put unplanned first; the view shows orphaned threads
    // first, as they are the ones a plan lost.
    ORVEL_TRY(render_loose_end_parents(printer, ParentGroup::kOrphaned, orphaned.body, false));
    return render_loose_end_parents(printer, ParentGroup::kUnplanned, unplanned.body, false);
  });
}

}  // namespace

boost::asio::awaitable<Result<ApiResponse>> fetch_loose_ends(const ApiClient& client, std::optional<DecisionKind> kind,
                                                             std::uint16_t limit, std::optional<std::string> cursor) {
  // A page size, the current population and a workstream limit of 1 are sent every time. For
  // example, a limit of 20, the plan kind and cursor c give dealSize=20, population=current,
  // decisionKind=<plan key>, workstreamLimit=1, cursor=c, in that order.
  QueryPairs query = {{"dealSize", std::to_string(limit)}, {"population", "current"}};
  if (kind) query.emplace_back("decisionKind", std::string(decision_key(*kind)));
  query.emplace_back("workstreamLimit", "1");
  if (cursor) query.emplace_back("cursor", std::move(*cursor));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get_with_query(loose_ends_path(), std::move(query)));
  co_return expect_quarin_ok(std::move(reply), kLabel);
}

boost::asio::awaitable<Result<ApiResponse>> fetch_loose_end_parents(const ApiClient& client, ParentGroup group,
                                                                    std::uint16_t limit,
                                                                    std::optional<std::string> cursor) {
  QueryPairs query = {{"group", std::string(group_name(group))}, {"limit", std::to_string(limit)}};
  if (cursor) query.emplace_back("cursor", std::move(*cursor));
  // The reply is returned with its status unchecked; fetch_parents_ok is where it gets checked.
  co_return co_await client.get_with_query(parents_path(), std::move(query));
}

boost::asio::awaitable<Status> run_loose_ends(RunContext& run, cli::QuarinCommand::LooseEnds command) {
  // A single kind keeps the user's cursor.
  if (std::optional<SingleKind> kind = single_kind(command.kind))
    co_return co_await run_single(run, *kind, std::move(command));
  // A cursor together with `all` is refused before any request is sent.
  if (command.cursor)
    co_return Error(
        "`--cursor` continues one kind's page and `--kind all` reads the first page of every kind; run the `more:` "
        "line as printed, with the kind it names");
  co_return co_await run_all(run, command.limit);
}

}  // namespace orvel::quarin
