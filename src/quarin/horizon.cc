#include "src/quarin/horizon.h"

#include <optional>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/overloaded.h"
#include "src/quarin/homes.h"
#include "src/quarin/park.h"
#include "src/quarin/render/horizons.h"
#include "src/quarin/runner.h"

namespace orvel::quarin {

namespace {

using cli::HorizonCommand;

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath horizons_path() { return {"api", "quarin", "horizons"}; }
RequestPath horizon_path(std::string id) { return {"api", "quarin", "horizons", std::move(id)}; }
RequestPath horizon_leaf(std::string id, std::string leaf) {
  return {"api", "quarin", "horizons", std::move(id), std::move(leaf)};
}
QueryPairs view_query(std::string view) { return {{"view", std::move(view)}}; }

// The id exactly as the user typed it.
Error no_such_horizon(std::string_view id) {
  return Error("no horizon " + std::string(id) + ". Run `orvel quarin horizon ls` to see what exists.");
}

boost::asio::awaitable<Status> horizon_ls(ApiClient client, Output& out, bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(horizons_path()));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizons"));
  co_return print_json_or_text(out, json, ok.body, text_form(render_horizon_blocks));
}

Json create_body(HorizonCommand::Create& create, std::string nickname) {
  Json body = Json::object();
  body["name"] = std::move(create.name);
  body["outcome"] = std::move(create.outcome);
  body["nickname"] = std::move(nickname);
  return body;
}

boost::asio::awaitable<Status> horizon_create(ApiClient client, HorizonCommand::Create create, Output& out, bool json,
                                              const TerminalPort& terminal) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::string nickname, require_nickname(create.nickname, create.name, json, terminal));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await client.post(horizons_path(), create_body(create, std::move(nickname))));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizon create"));
  co_return print_json_or_text(out, json, ok.body, text_form([](std::string& text, const Json& horizon) {
                                 text += "created ";
                                 render_horizons(text, horizon);
                               }));
}

boost::asio::awaitable<Status> horizon_edit(ApiClient client, HorizonCommand::Edit edit, Output& out, bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(Json body, horizon_edit_body(edit));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.patch(horizon_leaf(edit.id, "edit"), std::move(body)));
  if (reply.status == 404) co_return no_such_horizon(edit.id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizon edit"));
  co_return print_json_or_text(out, json, ok.body, text_form(render_horizons));
}

Json horizon_rank_body(std::int32_t n) {
  Json body = Json::object();
  body["rank"] = n;
  return body;
}

// The board has one window over all horizons; a single horizon's preview
// needs to be told which view of it to answer.
Status check_path_options(const HorizonCommand::Path& path) {
  if (!path.id && path.view) return Error("--view goes with a horizon id; the board has one window");
  if (path.id && !path.view) return Error("--view next|full is required with a horizon id");
  return {};
}

boost::asio::awaitable<Status> board_path_preview(ApiClient client, Output& out, bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.get(horizon_path("path-preview")));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizon path"));
  co_return print_json_or_text(out, json, ok.body, render_path_preview);
}

boost::asio::awaitable<Status> one_path_preview(ApiClient client, std::string id, std::string view, Output& out,
                                                bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply,
                            co_await client.get_with_query(horizon_leaf(id, "path-preview"), view_query(view)));
  if (reply.status == 404) co_return no_such_horizon(id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizon path"));
  // The one item is shown as a list of one; under --json it stays the object.
  co_return print_json_or_text(out, json, ok.body, [](std::string& text, const Json& item) {
    return render_path_preview(text, Json::array({item}));
  });
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> horizon_path_preview(ApiClient client, HorizonCommand::Path path, Output& out,
                                                    bool json) {
  if (Status s = check_path_options(path); !s) return async::ready(std::move(s));
  if (!path.id) return board_path_preview(std::move(client), out, json);
  return one_path_preview(std::move(client), std::move(*path.id), std::move(*path.view), out, json);
}

}  // namespace

boost::asio::awaitable<Status> write_horizon(const ApiClient& client, Output& out, std::string id, Json body,
                                             bool json) {
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.patch(horizon_path(id), std::move(body)));
  if (reply.status == 404) co_return no_such_horizon(id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "horizon write"));
  co_return print_json_or_text(out, json, ok.body, text_form(render_horizon_list));
}

Result<Json> horizon_edit_body(const HorizonCommand::Edit& edit) {
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> nickname, check_nickname_arg(edit.nickname));
  Json body = Json::object();
  insert_optional_text(body, "name", edit.name);
  insert_optional_text(body, "outcome", edit.outcome);
  insert_optional_text(body, "nickname", nickname);
  if (body.empty()) return Error("horizon edit needs --name, --outcome, or --nickname");
  return body;
}

boost::asio::awaitable<Status> run_horizon(ApiClient client, HorizonCommand command, Output& out, bool json,
                                           const TerminalPort& terminal) {
  co_return co_await std::visit(
      Overloaded{
          [&](HorizonCommand::Ls&) { return horizon_ls(std::move(client), out, json); },
          [&](HorizonCommand::Create& c) {
            return horizon_create(std::move(client), std::move(c), out, json, terminal);
          },
          [&](HorizonCommand::Edit& c) { return horizon_edit(std::move(client), std::move(c), out, json); },
          [&](HorizonCommand::Rank& c) {
            return write_horizon(client, out, std::move(c.id), horizon_rank_body(c.n), json);
          },
          [&](HorizonCommand::Park& c) {
            return park_node(client, out, std::move(c.id), std::move(c.note), json);
          },
          [&](HorizonCommand::Unpark& c) { return unpark_node(client, out, std::move(c.id), json); },
          [&](HorizonCommand::Path& c) { return horizon_path_preview(std::move(client), std::move(c), out, json); },
      },
      command.verb);
}

}  // namespace orvel::quarin
