// `orvel tamsy me`: whom the credential, or its `--as` handle, acts as.

#include <string>
#include <type_traits>
#include <utility>

#include "lib/base/json/json.h"
#include "lib/base/json/record.h"
#include "src/client/response.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

/// Who the credential acts as in Tamsy.
struct IdentityProofDto {
  // The descriptor below marks all four fields as required, so a payload missing any of them fails
  // to decode instead of printing an empty field.
  std::string actor_kind;
  std::string id;
  std::string display;
  std::string session_kind;
  bool operator==(const IdentityProofDto&) const = default;
};

const json::RecordDescriptor<IdentityProofDto>& json_record(std::type_identity<IdentityProofDto>) {
  // Built once, on the first call, as a function-local static, and reused for every later decode
  // of this type.
  static const auto d = json::RecordDescriptor<IdentityProofDto>("IdentityProofDto")
                            .required("actor_kind", &IdentityProofDto::actor_kind)
                            .required("id", &IdentityProofDto::id)
                            .required("display", &IdentityProofDto::display)
                            .required("session_kind", &IdentityProofDto::session_kind);
  return d;
}

/// The reply as JSON, or the one identity line.
Status print_identity(Output& out, bool json, const ApiResponse& reply) {
  // Under --json the reply is printed as it came, without being decoded here.
  if (json) return print_reply(out, reply);
  // The record is read from the body's "payload" member, and a failed decode ends the command with
  // that error.
  ORVEL_ASSIGN_OR_RETURN(IdentityProofDto identity, decode_reply<IdentityProofDto>(reply.body, "payload"));
  // For example, actor_kind "user", display "Ada", id "u1" and session_kind "api" print: Acting in
  // Tamsy as user "Ada" (u1), then a dash, then "api session."
  return out.write_line("Acting in Tamsy as " + identity.actor_kind + " \"" + identity.display + "\" (" + identity.id +
                        ") \xE2\x80\x94 " + identity.session_kind + " session.");
}

}  // namespace

boost::asio::awaitable<Status> run_me(RunContext& run, cli::TamsyCommand::Me command) {
  ApiClient client = acting_as(*run.client, std::move(command.act_as));
  RequestPath path = {"v1", "tamsy", "me"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.get(std::move(path)));
  // Any status but 200 becomes the shared Tamsy error worded for "identity"; a 404 has no wording
  // of its own here.
  if (response.status != 200) co_return tamsy_http_error(response.status, response.body, "identity");
  co_return print_identity(run.out, run.json, response);
}

}  // namespace orvel
