#include "src/quarin/settle.h"

#include <utility>
#include <vector>

#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/homes.h"
#include "src/quarin/views/render/receipts.h"

namespace orvel::quarin {

namespace {

// The first suggestion of each kind decides, even when it carries no value.
Json body_from_suggestions(const Json& thread) {
  Json body = Json::object();
  const Json* suggestions = array(thread, "suggestions");
  if (!suggestions) return body;
  for (std::string_view kind : {"effort", "parent"}) {
    for (const Json& suggestion : *suggestions) {
      if (!suggestion.is_object() || text(suggestion, "kind") != kind) continue;
      if (const Json* value = member(suggestion, kind)) body[std::string(kind)] = *value;
      break;
    }
  }
  return body;
}

// Both decisions withdrawn.
// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
Json undo_body() { return Json{{"effort", nullptr}, {"parent", nullptr}}; }

// The id of the thread the body makes a parent, when it names one.
std::optional<std::string> parent_thread(const Json& body) {
  const Json* parent = object(body, "parent");
  if (!parent || text(*parent, "kind") != "thread") return std::nullopt;
  const std::string* id = json::string_member(*parent, "id");
  if (!id) return std::nullopt;
  return *id;
}

// What the settle decided: the effort it confirmed and the home it gave,
// a home as its receipt names it, by its kind. The undo sends both as null,
// which leaves the thread the reply names.
WriteReceipt settle_write(const std::string& id, bool undo, const Json& body) {
  WriteReceipt write = board_receipt(quarin_receipts::kRecordChange,
                                     undo ? "the settling of " + id + " was undone" : id + " was settled",
                                     show_command(id));
  if (held(body, "effort")) write.members.push_back(written("effort.confirmed.value", MemberType::whole_number));
  if (held(body, "parent")) write.members.push_back(written("parent.kind", MemberType::text));
  return write;
}

}  // namespace

Result<Json> settle_body(std::optional<std::int32_t> effort, const std::optional<std::string>& parent) {
  Json body = Json::object();
  if (effort) body["effort"] = *effort;
  if (parent) {
    ORVEL_ASSIGN_OR_RETURN(Json home, parse_home(*parent));
    body["parent"] = std::move(home);
  }
  if (body.empty()) return Error("settle needs --effort, --parent, --as-suggested, or --undo");
  return body;
}

boost::asio::awaitable<Status> run_settle(RunContext& run, cli::QuarinCommand::Settle settle) {
  Json body;
  if (settle.undo) {
    body = undo_body();
  } else if (settle.as_suggested) {
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread, co_await fetch_thread(*run.client, settle.id, "settle"));
    body = body_from_suggestions(thread.body);
    if (body.empty())
      co_return Error(settle.id + " has no suggestion to settle from. Propose an effort or a parent first.");
  } else {
    ORVEL_CO_ASSIGN_OR_RETURN(body, settle_body(settle.effort, settle.parent));
  }

  if (std::optional<std::string> parent = parent_thread(body)) {
    ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse record, co_await fetch_thread(*run.client, *parent, "settle"));
    ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string> nickname,
                              nickname_for_record(record.body, settle.nickname, run.json, run.terminal));
    insert_optional_text(body, "nickname", nickname);
  } else if (settle.nickname) {
    co_return Error("--nickname names the parent this settle gives a child to; pass --parent too");
  }

  WriteReceipt write = settle_write(settle.id, settle.undo, body);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await post_thread_action(*run.client, settle.id, "settle", std::move(body), "settle"));
  co_return show_accepted_write(run, thread, write,
                                text_form([undo = settle.undo](std::string& text, const Json& reply) {
                                  render_settle_receipt(text, reply, undo);
                                }));
}

}  // namespace orvel::quarin
