#include "src/quarin/relate.h"

#include <string>
#include <string_view>
#include <utility>

#include "src/quarin/render/receipts.h"
#include "src/quarin/runner.h"

namespace orvel::quarin {

namespace {

// The board's one spelling of each kind, whichever the user typed.
std::string_view wire_kind(cli::RelationKind kind) {
  switch (kind) {
    case cli::RelationKind::kBlockedBy:
      return "blocked_by";
    case cli::RelationKind::kBlocks:
      return "blocks";
    case cli::RelationKind::kDuplicates:
      return "duplicates";
    case cli::RelationKind::kRelatesTo:
      return "relates_to";
  }
  return {};
}

Json relate_body(std::string_view kind, const std::string& other) {
  Json relation = Json::object();
  relation["kind"] = kind;
  relation["other"] = other;
  Json body = Json::object();
  body["relation"] = std::move(relation);
  return body;
}

RequestPath relation_path(const cli::QuarinCommand::Unrelate& edge) {
  return {"api", "quarin", "threads", edge.id, "relations", std::string(wire_kind(edge.kind)), edge.other};
}

}  // namespace

boost::asio::awaitable<Status> run_relate(ApiClient client, cli::QuarinCommand::Relate relate, Output& out,
                                          bool json) {
  const std::string_view kind = wire_kind(relate.kind);
  ORVEL_CO_ASSIGN_OR_RETURN(Json thread,
                            co_await patch_thread(client, relate.id, relate_body(kind, relate.other), "relate"));
  co_return print_json_or_text(out, json, thread, [&](std::string& text, const Json& reply) {
    render_relate_receipt(text, reply, kind, relate.other);
    return Status();
  });
}

boost::asio::awaitable<Status> run_unrelate(ApiClient client, cli::QuarinCommand::Unrelate unrelate, Output& out,
                                            bool json) {
  // A missing edge is the board's to word: a 404 here is not "no such thread".
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse reply, co_await client.delete_(relation_path(unrelate)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse ok, expect_quarin_ok(std::move(reply), "unrelate"));
  co_return print_json_or_text(out, json, ok.body, [&](std::string& text, const Json& thread) {
    render_unrelate_receipt(text, thread, wire_kind(unrelate.kind), unrelate.other);
    return Status();
  });
}

}  // namespace orvel::quarin
