// `orvel tamsy quorum …`: one request per verb (two for `show` and `create`
// when sources are named), the verb's own wording of a 404, and the reply
// printed as text or, under `--json`, as it came.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/async/ready.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/overloaded.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/gate.h"
#include "src/tamsy/quorum_bodies.h"
#include "src/tamsy/quorum_render.h"
#include "src/tamsy/source_records.h"
#include "src/tamsy/tamsy.h"
#include "src/tamsy/watch.h"

namespace orvel {

namespace {

using Body = nlohmann::ordered_json;
using Reply = Result<ApiResponse>;

// Builds v1/tamsy/quorums/<id>; `run_quorum` checks the id as a path segment before this is built.
RequestPath quorum_path(std::string id) { return {"v1", "tamsy", "quorums", std::move(id)}; }

// Adds one segment after the id; for example ("q1", "start") gives v1/tamsy/quorums/q1/start.
RequestPath quorum_path(std::string id, std::string tail) {
  RequestPath path = quorum_path(std::move(id));
  path.push_back(std::move(tail));
  return path;
}

// The 404 wording for `report`: the id is quoted, and the message points to `show` for checking
// the phase.
Error report_not_found(std::string_view id) {
  const std::string quoted(id);
  return Error("no stored engine report for quorum \"" + quoted +
               "\". Either the quorum is not one you own, or its run has not completed (a report is captured at "
               "completion). Run `orvel tamsy quorum show " +
               quoted + "` to check its phase.");
}

Error gate_decision_not_found(std::string_view id) {
  return Error("no gate decision \"" + std::string(id) +
               "\" that you can rate. Either the id is wrong, or the decision belongs to another actor's start. The "
               "id is printed by the start the gate answered.");
}

// The summary is read from the reply's "payload" member.
Result<QuorumSummaryDto> decode_quorum_summary(const Body& body) { return decode_reply<QuorumSummaryDto>(body, "payload"); }

Status quorum_admin_outcome(const ApiResponse& response, std::string_view id, std::string_view outcome, bool json,
                            Output& out) {
  if (response.status < 200 || response.status > 299)
    return Error("quorum " + std::string(id) + " failed (" + std::to_string(response.status) +
                 "): " + std::string(response_error_message(response.body)));
  if (json) return out.write(json::to_compact(Body{{"id", id}, {"outcome", outcome}}) + "\n");
  return out.write("quorum " + std::string(id) + " " + std::string(outcome) + "\n");
}

// The reply of a verb whose only success is 200 and whose 404 has its own
// words: the body, or the error that ends the command.
Result<Body> expect_ok(Reply response, std::string_view what, const std::optional<Error>& not_found) {
  // A failed request passes through unchanged. A 404 uses the verb's own wording only when one is
  // given, and otherwise falls to the generic HTTP error like every other status that is not 200,
  // 201 and 204 included.
  if (!response) return std::move(response).error();
  if (response->status == 404 && not_found) return *not_found;
  if (response->status != 200) return tamsy_http_error(response->status, response->body, what);
  return std::move(response->body);
}

boost::asio::awaitable<Status> list(ApiClient client, std::uint32_t page, bool json, Output& out) {
  // The command's page is counted from one and the query's from zero, with 0 treated like 1; for
  // example page 3 sends "2".
  const std::uint32_t index = page == 0 ? 0 : page - 1;
  QueryPairs query = {{"page", std::to_string(index)}};
  RequestPath path = {"v1", "tamsy", "quorums"};
  Result<Body> body =
      expect_ok(co_await client.get_with_query(std::move(path), std::move(query)), "quorum list", std::nullopt);
  if (!body) co_return std::move(body).error();
  // Under `--json` the body is printed without being decoded, so a page that would fail to decode
  // still prints.
  if (json) co_return print_json(out, *body);
  Result<QuorumsListDto> page_read = decode_reply<QuorumsListDto>(*body, "payload");
  if (!page_read) co_return std::move(page_read).error();
  co_return render_quorum_list(out, *page_read);
}

Status decode_detail(const Body& body, std::unique_ptr<QuorumDetailDto>& detail) {
  Result<QuorumDetailDto> decoded = deserialize_quorum_detail(body);
  if (!decoded) return unreadable_response_error("quorum", decoded.error());
  detail = std::make_unique<QuorumDetailDto>(std::move(decoded).value());
  return {};
}

// Like `show_quorum`: the 404 is worded by `quorum_not_owned`, and the source-name lookup happens
// only outside `--json`.
boost::asio::awaitable<Status> show(ApiClient client, std::string id, bool json, Output& out) {
  Result<Body> body = expect_ok(co_await client.get(quorum_path(id)), "quorum", quorum_not_owned(id));
  if (!body) co_return std::move(body).error();
  if (json) co_return print_json(out, *body);
  // g++ 12: see lib/base/async/COROUTINES.md, rule 3.
  std::unique_ptr<QuorumDetailDto> detail;
  if (Status s = decode_detail(*body, detail); !s) co_return s;
  // A failed lookup ends the command after the detail was fetched but before anything is printed.
  Result<SourceNames> names = co_await fetch_source_names(client, detail->source_ids);
  if (!names) co_return std::move(names).error();
  co_return render_quorum_detail(out, *detail, *names);
}

boost::asio::awaitable<Status> report(ApiClient client, std::string id, bool json, Output& out) {
  Result<Body> body =
      expect_ok(co_await client.get(quorum_path(id, "report")), "quorum report", report_not_found(id));
  if (!body) co_return std::move(body).error();
  if (json) co_return print_json(out, *body);
  // The report is read from the reply's "payload" member and printed only after it decodes.
  Result<QuorumReportDto> read = decode_reply<QuorumReportDto>(*body, "payload");
  if (!read) co_return std::move(read).error();
  co_return render_quorum_report(out, *read);
}

// The ids of the sources the command names, in its order, into the body.
Status attach_sources(const Body& listed, const std::vector<std::string>& sources, Body& body) {
  // The listing's "sources" member is decoded. Whatever `resolve_sources` refuses ends the command
  // before the create request is sent.
  ORVEL_ASSIGN_OR_RETURN(SourceListDto known, decode_source_list(listed, "sources"));
  ORVEL_ASSIGN_OR_RETURN(std::vector<const SourceDto*> resolved, resolve_sources(known.sources, sources));
  std::vector<std::string> ids;
  // Ids are collected in the order `resolve_sources` returns the records.
  ids.reserve(resolved.size());
  for (const SourceDto* source : resolved) ids.push_back(source->id);
  attach_source_ids(body, ids);
  return {};
}

// `create` and `edit` differ only in the renderer passed here; both print raw JSON or decode one
// summary.
Status print_summary(const Body& reply, bool json, Output& out,
                     Status (*render)(Output&, const QuorumSummaryDto&)) {
  if (json) return print_json(out, reply);
  ORVEL_ASSIGN_OR_RETURN(QuorumSummaryDto quorum, decode_quorum_summary(reply));
  return render(out, quorum);
}

boost::asio::awaitable<Status> create(ApiClient client, Body body, std::vector<std::string> sources, bool json,
                                      Output& out) {
  // Named sources cost one extra request for the whole source list, made before the create.
  // Without names, the body goes out as `create_body` built it.
  if (!sources.empty()) {
    RequestPath sources_path = {"v1", "tamsy", "sources"};
    Result<Body> listed = expect_ok(co_await client.get(std::move(sources_path)), "sources", std::nullopt);
    if (!listed) co_return std::move(listed).error();
    if (Status s = attach_sources(*listed, sources, body); !s) co_return s;
  }
  RequestPath path = {"v1", "tamsy", "quorums"};
  // Only a 200 counts as created; any other status, 201 included, ends the command as an HTTP
  // error.
  Result<Body> reply = expect_ok(co_await client.post(std::move(path), std::move(body)), "quorum", std::nullopt);
  if (!reply) co_return std::move(reply).error();
  co_return print_summary(*reply, json, out, render_created_quorum);
}

boost::asio::awaitable<Status> edit(ApiClient client, std::string id, Body body, bool json, Output& out) {
  Result<Body> reply = expect_ok(co_await client.put(quorum_path(id, "draft"), std::move(body)), "quorum edit",
                                 quorum_not_owned(id));
  if (!reply) co_return std::move(reply).error();
  co_return print_summary(*reply, json, out, render_updated_quorum);
}

// Under `--json` the body is printed first. A held state is still returned afterwards as an error,
// so the JSON appears and the command fails.
Status print_start(const Body& body, std::string_view id, bool json, Output& out) {
  if (json) {
    ORVEL_TRY(print_json(out, body));
  } else {
    ORVEL_ASSIGN_OR_RETURN(QuorumStartDto reply, decode_quorum_start(body));
    ORVEL_TRY(render_start_reply(out, reply, shipped_catalog()));
  }
  if (std::optional<Error> held = start_state_error(id, body)) return std::move(*held);
  return {};
}

boost::asio::awaitable<Status> start(ApiClient client, std::string id, std::optional<std::string> acknowledge,
                                     bool json, Output& out) {
  Body body = Body::object();
  if (acknowledge) body["acknowledged_decision_id"] = *acknowledge;
  Reply response = co_await client.post(quorum_path(id, "start"), std::move(body));
  // Only a 422 that reads as a gate refusal is rendered as the gate's answer. Any other 422
  // reaches `expect_ok` and becomes a generic error.
  if (response && response->status == 422 && is_gate_refusal(response->body))
    co_return render_gate_rejection(out, json, id, response->body, shipped_catalog());
  Result<Body> reply = expect_ok(std::move(response), "quorum start", quorum_not_owned(id));
  if (!reply) co_return std::move(reply).error();
  co_return print_start(*reply, id, json, out);
}

// The cancel reply is decoded with the start reply's decoder, and its id and state make the single
// output line.
boost::asio::awaitable<Status> cancel(ApiClient client, std::string id, bool json, Output& out) {
  Result<Body> reply =
      expect_ok(co_await client.post(quorum_path(id, "cancel"), Body::object()), "quorum cancel", quorum_not_owned(id));
  if (!reply) co_return std::move(reply).error();
  if (json) co_return print_json(out, *reply);
  Result<QuorumStartDto> state = decode_quorum_start(*reply);
  if (!state) co_return std::move(state).error();
  co_return out.write("quorum " + state->id + " is " + state->state + "\n");
}

boost::asio::awaitable<Status> rate(ApiClient client, std::string decision_id, cli::GateRating rating, bool json,
                                    Output& out) {
  Body body = Body::object();
  // Only `up` sends "up"; otherwise "down" is sent.
  body["rating"] = rating.up ? "up" : "down";
  RequestPath path = {"v1", "tamsy", "gatekeeper", "decisions", decision_id, "rating"};
  Result<Body> reply = expect_ok(co_await client.put(std::move(path), std::move(body)), "gate decision rating",
                                 gate_decision_not_found(decision_id));
  if (!reply) co_return std::move(reply).error();
  if (json) co_return print_json(out, *reply);
  Result<GateRatingDto> rated = decode_reply<GateRatingDto>(*reply, "payload");
  if (!rated) co_return std::move(rated).error();
  co_return out.write("rated gate decision " + rated->decision_id + ": " + rated->rating + "\n");
}

boost::asio::awaitable<Status> remove(ApiClient client, std::string id, bool json, Output& out) {
  // `expect_ok` is not used, so any 2xx counts as done; only the 404 gets the ownership wording.
  Reply response = co_await client.delete_(quorum_path(id));
  if (!response) co_return std::move(response).error();
  if (response->status == 404) co_return quorum_not_owned(id);
  co_return quorum_admin_outcome(*response, id, "deleted", json, out);
}

boost::asio::awaitable<Status> restore(ApiClient client, std::string id, bool json, Output& out) {
  // Restoring is a PUT of an empty object to the quorum's own path.
  Reply response = co_await client.put(quorum_path(id), Body::object());
  if (!response) co_return std::move(response).error();
  if (response->status == 404) co_return quorum_not_owned(id);
  co_return quorum_admin_outcome(*response, id, "restored", json, out);
}

// Everything refused before a request is refused here.
// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> refused_early(Error error) { return async::ready<Status>(std::move(error)); }

}  // namespace

// Each branch returns the same awaitable type: a refusal made before any request goes through
// `refused_early`, and everything else through the verb's coroutine. Cancel, Rate, Delete and
// Restore pass the client on without `acting_as`.
boost::asio::awaitable<Status> run_quorum(ApiClient client, cli::QuorumCommand command, bool json, Output& out) {
  using Q = cli::QuorumCommand;
  // An id that becomes a path segment is checked before any request.
  auto checked = [](const std::string& id) { return check_path_segment(id); };
  return std::visit(
      Overloaded{
          [&](Q::List& c) { return list(acting_as(std::move(client), std::move(c.act_as)), c.page, json, out); },
          [&](Q::Show& c) {
            if (Status s = checked(c.id); !s) return refused_early(std::move(s).error());
            return show(acting_as(std::move(client), std::move(c.act_as)), std::move(c.id), json, out);
          },
          [&](Q::Report& c) {
            if (Status s = checked(c.id); !s) return refused_early(std::move(s).error());
            return report(acting_as(std::move(client), std::move(c.act_as)), std::move(c.id), json, out);
          },
          [&](Q::Create& c) {
            // Create has no id to check, but its body is validated before the source listing or
            // the create request.
            Result<Body> body = create_body(*c.args);
            if (!body) return refused_early(std::move(body).error());
            return create(acting_as(std::move(client), std::move(c.act_as)), std::move(body).value(),
                          std::move(c.args->sources), json, out);
          },
          [&](Q::Edit& c) {
            // The id is checked before the body, so a bad id is reported even when the flags are
            // also wrong.
            if (Status s = checked(c.args->id); !s) return refused_early(std::move(s).error());
            Result<Body> body = edit_body(*c.args);
            if (!body) return refused_early(std::move(body).error());
            return edit(acting_as(std::move(client), std::move(c.act_as)), std::move(c.args->id),
                        std::move(body).value(), json, out);
          },
          [&](Q::Start& c) {
            if (Status s = checked(c.id); !s) return refused_early(std::move(s).error());
            return start(acting_as(std::move(client), std::move(c.act_as)), std::move(c.id),
                         std::move(c.acknowledge), json, out);
          },
          [&](Q::Cancel& c) {
            if (Status s = checked(c.id); !s) return refused_early(std::move(s).error());
            return cancel(std::move(client), std::move(c.id), json, out);
          },
          [&](Q::Rate& c) {
            if (Status s = checked(c.decision_id); !s) return refused_early(std::move(s).error());
            return rate(std::move(client), std::move(c.decision_id), c.rating, json, out);
          },
          [&](Q::Delete& c) {
            if (Status s = checked(c.id); !s) return refused_early(std::move(s).error());
            return remove(std::move(client), std::move(c.id), json, out);
          },
          [&](Q::Restore& c) {
            if (Status s = checked(c.id); !s) return refused_early(std::move(s).error());
            return restore(std::move(client), std::move(c.id), json, out);
          },
          [&](Q::Watch& c) {
            if (Status s = checked(c.id); !s) return refused_early(std::move(s).error());
            // `from_seq` is passed through as given, so the watch starts from that event when one
            // was named.
            return run_quorum_watch(acting_as(std::move(client), std::move(c.act_as)), std::move(c.id), c.from_seq,
                                    json, out);
          },
      },
      command.verb);
}

}  // namespace orvel
