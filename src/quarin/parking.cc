#include "src/quarin/parking.h"

#include <utility>

#include "src/quarin/horizon/requests.h"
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

void render_unpark_receipt(std::string& out, const Json& thread) {
  park_head_line(out, thread);
  out += "  unparked\n";
}

}  // namespace

bool is_horizon_id(std::string_view id) { return id.starts_with("qh-"); }

boost::asio::awaitable<Status> park_node(RunContext& run, std::string id, std::string note) {
  if (is_horizon_id(id)) co_return co_await write_horizon(run, std::move(id), park_body(std::move(note)));
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread,
                            co_await patch_thread(*run.client, id, park_body(std::move(note)), "park"));
  co_return show_accepted_write(run, thread, id + " was parked", text_form(render_park_receipt));
}

boost::asio::awaitable<Status> unpark_node(RunContext& run, std::string id) {
  if (is_horizon_id(id)) co_return co_await write_horizon(run, std::move(id), unpark_body());
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse thread, co_await patch_thread(*run.client, id, unpark_body(), "unpark"));
  co_return show_accepted_write(run, thread, id + " was unparked", text_form(render_unpark_receipt));
}

}  // namespace orvel::quarin
