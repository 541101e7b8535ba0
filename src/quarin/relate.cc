/*
 * Carries out `orvel quarin relate`. wire_kind turns the parsed relation kind into the board's
 * spelling, and relate_body wraps it with the other thread's id. run_relate sends the result as a
 * PATCH to the thread through patch_thread, which reports a 404 as an unknown thread. The accepted
 * reply is shown as a kRelate receipt that points to `orvel quarin show <id>`.
 */
#include "src/quarin/relate.h"

#include <string>
#include <utility>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

// For example, kind "blocks" and other "t2" give {"relation":{"kind":"blocks","other":"t2"}}.
Json relate_body(std::string_view kind, const std::string& other) {
  Json relation = Json::object();
  relation["kind"] = kind;
  relation["other"] = other;
  Json body = Json::object();
  body["relation"] = std::move(relation);
  return body;
}

}  // namespace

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
  // This is reached only when `kind` holds none of the four listed values, and it gives an empty
  // view.
  return {};
}

boost::asio::awaitable<Status> run_relate(RunContext& run, cli::QuarinCommand::Relate relate) {
  const std::string_view kind = wire_kind(relate.kind);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread, co_await patch_thread(*run.client, relate.id,
                                                               relate_body(kind, relate.other), "relate"));
  co_return show_accepted_write(run, thread,
                                board_receipt(quarin_receipts::kRelate,
                                              "the relation of " + relate.id + " to " + relate.other + " was added",
                                              show_command(relate.id)),
                                text_form([&](std::string& text, const Json& reply) {
                                  // The lambda captures by reference. It is called inside
                                  // show_accepted_write, before run_relate returns, and `kind`
                                  // views a string literal.
                                  render_relate_receipt(text, reply, kind, relate.other);
                                }));
}

}  // namespace orvel::quarin
