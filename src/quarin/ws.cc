#include "src/quarin/ws.h"

#include <string>
#include <utility>

#include "lib/base/overloaded.h"
#include "src/quarin/homes.h"
#include "src/quarin/render/workstreams.h"
#include "src/quarin/runner.h"

namespace orvel::quarin {

namespace {

using cli::WsCommand;

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath workstreams_path() { return {"api", "quarin", "workstreams"}; }
RequestPath workstream_path(std::string id) { return {"api", "quarin", "workstreams", std::move(id)}; }

Error no_such_workstream(std::string_view id) {
  return Error("no workstream " + std::string(id) +
               ". Run `orvel quarin ws ls` to see what exists. A thread becomes one by gaining children.");
}

boost::asio::awaitable<Status> ws_ls(ApiClient client, Output& out, bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(workstreams_path()));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "workstreams"));
  co_return print_json_or_text(out, json, ok.body, text_form(render_workstream_list));
}

boost::asio::awaitable<Status> ws_create(ApiClient client, WsCommand::Create create, Output& out, bool json,
                                         const TerminalPort& terminal) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::string nickname, require_nickname(create.nickname, create.name, json, terminal));
  Json body = ws_create_body(std::move(create), std::move(nickname));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.post(workstreams_path(), std::move(body)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "workstream create"));
  co_return print_json_or_text(out, json, ok.body, text_form(render_ws_created_receipt));
}

boost::asio::awaitable<Status> ws_show(ApiClient client, WsCommand::Show show, Output& out, bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(workstream_path(show.slug)));
  if (reply.status == 404) co_return no_such_workstream(show.slug);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "workstream"));
  co_return print_json_or_text(out, json, ok.body, render_workstream_detail);
}

Json horizon_rank_body(std::int32_t n) {
  Json body = Json::object();
  body["horizonRank"] = n;
  return body;
}

boost::asio::awaitable<Status> ws_rank(ApiClient client, WsCommand::Rank rank, Output& out, bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json thread,
                            co_await patch_thread(client, rank.id, horizon_rank_body(rank.n), "horizon rank"));
  co_return print_json_or_text(out, json, thread, text_form(render_horizon_rank_receipt));
}

Json slug_body(std::string slug) {
  Json body = Json::object();
  body["slug"] = std::move(slug);
  return body;
}

boost::asio::awaitable<Status> ws_rename(ApiClient client, WsCommand::Rename rename, Output& out, bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await client.patch(workstream_path(rename.id), slug_body(std::move(rename.slug))));
  if (reply.status == 404) co_return no_such_workstream(rename.id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "workstream rename"));
  co_return print_json_or_text(out, json, ok.body, text_form(render_ws_rename_receipt));
}

}  // namespace

Json ws_create_body(WsCommand::Create create, std::string nickname) {
  Json body = Json::object();
  body["name"] = std::move(create.name);
  body["nickname"] = std::move(nickname);
  body["goal"] = std::move(create.goal);
  insert_optional_text(body, "problem", create.problem);
  insert_optional_text(body, "description", create.description);
  if (!create.acceptance.empty()) body["acceptance"] = std::move(create.acceptance);
  if (!create.verification.empty()) body["verification"] = std::move(create.verification);
  return body;
}

boost::asio::awaitable<Status> run_ws(ApiClient client, WsCommand command, Output& out, bool json,
                                      const TerminalPort& terminal) {
  co_return co_await std::visit(
      Overloaded{
          [&](WsCommand::Ls&) { return ws_ls(std::move(client), out, json); },
          [&](WsCommand::Create& c) { return ws_create(std::move(client), std::move(c), out, json, terminal); },
          [&](WsCommand::Show& c) { return ws_show(std::move(client), std::move(c), out, json); },
          [&](WsCommand::Rank& c) { return ws_rank(std::move(client), std::move(c), out, json); },
          [&](WsCommand::Rename& c) { return ws_rename(std::move(client), std::move(c), out, json); },
      },
      command.verb);
}

}  // namespace orvel::quarin
