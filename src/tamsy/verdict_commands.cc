/*
 * Runs the Tamsy verdict, identity and feed commands. Each one builds a path under v1/tamsy and
 * awaits the ApiClient. It returns a transport error unchanged and turns any non-200 status into
 * an error, checking 404 first wherever a verdict is named. With json set, the reply body is
 * printed as it is; otherwise it is decoded into its DTO and rendered as text. The run_verdict_*
 * entry points refuse an id that is not a single path segment before any request is made.
 */
#include "src/tamsy/verdict_commands.h"

#include <memory>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/json.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/source_records.h"
#include "src/tamsy/tamsy.h"
#include "src/tamsy/verdict_render.h"

namespace orvel {

namespace {

RequestPath verdict_path(std::string public_id) { return {"v1", "tamsy", "verdicts", std::move(public_id)}; }

// in_favor is checked first, so it wins if both flags are set. With neither flag set, the request
// sends "none".
std::string_view direction_value(cli::VerdictVoteDirection direction) {
  if (direction.in_favor) return "for";
  if (direction.against) return "against";
  return "none";
}

// On a decode error the card stays null and the error is returned, so a caller must check the
// status before using the pointer.
Status decode_card(const nlohmann::ordered_json& body, std::unique_ptr<VerdictCardDto>& card) {
  ORVEL_ASSIGN_OR_RETURN(VerdictCardDto decoded, decode_reply<VerdictCardDto>(body, "verdict"));
  card = std::make_unique<VerdictCardDto>(std::move(decoded));
  return {};
}

// In json mode the body is printed without decoding, so no source names are fetched. Otherwise the
// card is decoded, its cited source ids are looked up, and then the card and its citations are
// written, in that order.
boost::asio::awaitable<Status> show_verdict(ApiClient client, std::string public_id, bool json, Output& out) {
  RequestPath path = verdict_path(public_id);
  Result<ApiResponse> response = co_await client.get(std::move(path));
  if (!response) co_return std::move(response).error();
  if (response->status == 404) co_return verdict_not_found(public_id);
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "verdict");
  if (json) co_return print_json(out, response->body);
  // g++ 12: see lib/base/async/COROUTINES.md, rule 3.
  std::unique_ptr<VerdictCardDto> card;
  if (Status s = decode_card(response->body, card); !s) co_return s;
  // Looked up before the first line, so that a refused lookup prints nothing.
  std::vector<std::string> cited = cited_source_ids(card->citations);
  Result<SourceNames> names = co_await fetch_source_names(client, std::move(cited));
  if (!names) co_return std::move(names).error();
  if (Status s = render_verdict_card(out, *card); !s) co_return s;
  co_return render_citations(out, card->citations, *names);
}

// Posts {"direction": ...} to v1/tamsy/verdicts/<id>/vote, and only a 200 counts as success. A
// tally of 3 for and 1 against, with viewer_vote "for", prints "community vote: +3/-1 · you: for".
boost::asio::awaitable<Status> vote_verdict(ApiClient client, std::string public_id,
                                            cli::VerdictVoteDirection direction, bool json, Output& out) {
  RequestPath path = verdict_path(public_id);
  path.emplace_back("vote");
  nlohmann::ordered_json body;
  body["direction"] = direction_value(direction);
  // No `client_operation_id`, so no Idempotency-Key: a vote is keyed to the
  // caller, and sending it twice moves the tally once.
  Result<ApiResponse> response = co_await client.post(std::move(path), std::move(body));
  if (!response) co_return std::move(response).error();
  if (response->status == 404) co_return verdict_not_found(public_id);
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "verdict vote");
  if (json) co_return print_json(out, response->body);
  Result<VerdictVoteDto> vote = decode_reply<VerdictVoteDto>(response->body, "payload");
  if (!vote) co_return std::move(vote).error();
  co_return out.write("community vote: +" + std::to_string(vote->tally.for_count) + "/-" +
                      std::to_string(vote->tally.against_count) + " \xC2\xB7 you: " +
                      vote->viewer_vote.value_or("none") + "\n");
}

}  // namespace

// All four fields are required, so a reply missing any of them fails to decode instead of printing
// a partial sentence.
const json::RecordDescriptor<IdentityProofDto>& json_record(std::type_identity<IdentityProofDto>) {
  static const auto d = json::RecordDescriptor<IdentityProofDto>("IdentityProofDto")
                            .required("actor_kind", &IdentityProofDto::actor_kind)
                            .required("id", &IdentityProofDto::id)
                            .required("display", &IdentityProofDto::display)
                            .required("session_kind", &IdentityProofDto::session_kind);
  return d;
}

// tally is required. viewer_vote may be absent, which the text output shows as "none".
const json::RecordDescriptor<VerdictVoteDto>& json_record(std::type_identity<VerdictVoteDto>) {
  static const auto d = json::RecordDescriptor<VerdictVoteDto>("VerdictVoteDto")
                            .required("tally", &VerdictVoteDto::tally)
                            .optional("viewer_vote", &VerdictVoteDto::viewer_vote);
  return d;
}

// For actor_kind user, display "helper", id u-1 and session_kind cli, the line reads Acting in
// Tamsy as user "helper" (u-1), then a dash, then "cli session.".
Status print_identity(Output& out, bool json, const nlohmann::ordered_json& body) {
  if (json) return print_json(out, body);
  ORVEL_ASSIGN_OR_RETURN(IdentityProofDto identity, decode_reply<IdentityProofDto>(body, "payload"));
  return out.write("Acting in Tamsy as " + identity.actor_kind + " \"" + identity.display + "\" (" + identity.id +
                   ") \xE2\x80\x94 " + identity.session_kind + " session.\n");
}

// The cursor passed on is the one that fetched this page; render_feed uses it to tell a first page
// from a later one.
Status print_feed(Output& out, bool json, const nlohmann::ordered_json& body, std::string_view sort,
                  const std::optional<std::string>& cursor) {
  if (json) return print_json(out, body);
  ORVEL_ASSIGN_OR_RETURN(FeedDto feed, decode_reply<FeedDto>(body, "payload"));
  return render_feed(out, feed, sort, cursor);
}

// There is no 404 case here: every non-200 status goes to tamsy_http_error, labelled identity.
boost::asio::awaitable<Status> run_me(ApiClient client, bool json, Output& out) {
  RequestPath path = {"v1", "tamsy", "me"};
  Result<ApiResponse> response = co_await client.get(std::move(path));
  if (!response) co_return std::move(response).error();
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "identity");
  co_return print_identity(out, json, response->body);
}

boost::asio::awaitable<Status> run_feed(ApiClient client, std::optional<std::string> cursor, cli::FeedSort sort,
                                        bool json, Output& out) {
  const std::string& sort_name = cli::value_name(sort);
  // The sort is always sent and the cursor only when given, in that order. The same sort name is
  // reused in the footer's next-page command.
  QueryPairs query = {{"sort", sort_name}};
  if (cursor) query.emplace_back("cursor", *cursor);
  RequestPath path = {"v1", "tamsy", "feed"};
  Result<ApiResponse> response = co_await client.get_with_query(std::move(path), std::move(query));
  if (!response) co_return std::move(response).error();
  if (response->status != 200) co_return tamsy_http_error(response->status, response->body, "feed");
  co_return print_feed(out, json, response->body, sort_name, cursor);
}

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_verdict_show(ApiClient client, std::string public_id, bool json,
                                                Output& out) {
  // The id check runs before the coroutine is created. A refusal comes back as an already-ready
  // awaitable, so no request is sent.
  if (Status s = check_path_segment(public_id); !s) return async::ready(std::move(s));
  return show_verdict(std::move(client), std::move(public_id), json, out);
}

boost::asio::awaitable<Status> run_verdict_vote(ApiClient client, std::string public_id,
                                                cli::VerdictVoteDirection direction, bool json, Output& out) {
  if (Status s = check_path_segment(public_id); !s) return async::ready(std::move(s));
  return vote_verdict(std::move(client), std::move(public_id), direction, json, out);
}

}  // namespace orvel
