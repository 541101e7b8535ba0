/*
 * Holds the request paths, the missing-horizon error and the shared patch write used by the
 * horizon verbs. write_horizon patches a horizon, maps a 404 to no_such_horizon and renders the
 * whole returned list. listed_horizon_member lets a receipt find one written member inside that
 * list by the horizon's id.
 */
#include "src/quarin/horizon/requests.h"

#include <utility>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/horizons.h"

namespace orvel::quarin {

// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
RequestPath horizons_path() { return {"api", "quarin", "horizons"}; }
RequestPath horizon_path(std::string id) { return {"api", "quarin", "horizons", std::move(id)}; }
RequestPath horizon_leaf(std::string id, std::string leaf) {
  return {"api", "quarin", "horizons", std::move(id), std::move(leaf)};
}

Error no_such_horizon(std::string_view id) {
  return Error("no horizon " + std::string(id) + ". Run `orvel quarin horizon ls` to see what exists.");
}

WrittenMember listed_horizon_member(std::string id, std::string path, MemberType type) {
  WrittenMember in_horizon = written(std::move(path), type);
  // Captures id by copy and takes over the inner finder, which is applied only to the entry in the
  // reply's horizons array whose id matches; a missing array or a missing id yields nullptr.
  auto find = [id, in = std::move(in_horizon.find)](const Json& reply) -> const Json* {
    const Json* list = array(reply, "horizons");
    if (!list) return nullptr;
    for (const Json& horizon : *list)
      if (text(horizon, "id") == id) return in(horizon);
    return nullptr;
  };
  return {std::move(in_horizon.name) + " of " + id, type, std::move(find)};
}

namespace {

// Every change answers with the whole list, where the horizon shows it.
WriteReceipt horizon_write(const std::string& id, std::vector<WrittenMember> written_too) {
  return board_receipt(quarin_receipts::kHorizonWrite, "the change to horizon " + id + " was applied",
                       "orvel quarin horizon ls", std::move(written_too));
}

}  // namespace

boost::asio::awaitable<Status> write_horizon(RunContext& run, std::string id, Json body,
                                             std::vector<WrittenMember> written_too) {
  // Unlike horizon edit, this patch goes to the horizon's own path, not to an edit leaf.
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await run.client->patch(horizon_path(id), std::move(body)));
  if (reply.status == 404) co_return no_such_horizon(id);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_accepted(std::move(reply), "horizon write"));
  co_return show_accepted_write(run, ok, horizon_write(id, std::move(written_too)), text_form(render_horizon_list));
}

}  // namespace orvel::quarin
