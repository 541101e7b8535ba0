#include "src/quarin/parking.h"

#include <string>
#include <utility>
#include <vector>

#include "src/quarin/horizon/requests.h"
#include "src/quarin/receipts.h"
#include "src/quarin/runner.h"
#include "src/quarin/views/render/park.h"

namespace orvel::quarin {

namespace {

Json park_body(std::string note) {
  Json park = Json::object();
  park["note"] = std::move(note);
  Json body = Json::object();
  body["park"] = std::move(park);
  return body;
}

Json unpark_body() {
  Json body = Json::object();
  body["unpark"] = true;
  return body;
}

// A thread whose reply still holds a park is not shown as unparked.
Status render_unpark_receipt(std::string& out, const Json& thread) {
  if (held(thread, "parked")) return Error("the reply's `parked` still holds a park");
  park_head_line(out, thread);
  out += "  unparked\n";
  return {};
}

// A park's receipt is the park the board recorded, with the note it was
// given; an unpark's is the thread, whose park is gone, and for a horizon
// the rank it is back at.
// g++ 12: see lib/base/async/COROUTINES.md, rule 1.
WriteReceipt parked_write(const std::string& id) {
  return board_receipt(quarin_receipts::kPark, id + " was parked", show_command(id));
}
WriteReceipt unparked_write(const std::string& id) {
  return board_receipt(quarin_receipts::kRecordChange, id + " was unparked", show_command(id));
}
std::vector<WrittenMember> parked_horizon(const std::string& id) {
  return {listed_horizon_member(id, "parked.note", MemberType::text)};
}
std::vector<WrittenMember> unparked_horizon(const std::string& id) {
  return {listed_horizon_member(id, "rank", MemberType::whole_number)};
}

}  // namespace

bool is_horizon_id(std::string_view id) { return id.starts_with("qh-"); }

boost::asio::awaitable<Status> park_node(RunContext& run, std::string id, std::string note) {
  if (is_horizon_id(id)) {
    std::vector<WrittenMember> parked = parked_horizon(id);
    co_return co_await write_horizon(run, std::move(id), park_body(std::move(note)), std::move(parked));
  }
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await patch_thread(*run.client, id, park_body(std::move(note)), "park"));
  co_return show_accepted_write(run, thread, parked_write(id), text_form(render_park_receipt));
}

boost::asio::awaitable<Status> unpark_node(RunContext& run, std::string id) {
  if (is_horizon_id(id)) {
    std::vector<WrittenMember> ranked = unparked_horizon(id);
    co_return co_await write_horizon(run, std::move(id), unpark_body(), std::move(ranked));
  }
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread, co_await patch_thread(*run.client, id, unpark_body(), "unpark"));
  co_return show_accepted_write(run, thread, unparked_write(id), render_unpark_receipt);
}

}  // namespace orvel::quarin
