/*
 * Asks the auth host for an SSH certificate. `request_git_cert` posts the key as {"public_key":
 * …}, treats any status other than 200 as an API error, and decodes the body through the
 * descriptor `json_record` returns, where both fields are required.
 */
#include "src/client/git_cert.h"

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"

namespace orvel {

const json::RecordDescriptor<IssuedGitCert>& json_record(std::type_identity<IssuedGitCert>) {
  // A function-local static: the descriptor is built once, on first use.
  static const auto d = json::RecordDescriptor<IssuedGitCert>("IssuedGitCert")
                            .required("certificate", &IssuedGitCert::certificate)
                            .required("expires_at", &IssuedGitCert::expires_at);
  return d;
}

boost::asio::awaitable<Result<IssuedGitCert>> request_git_cert(const ApiClient& client, RequestPath path,
                                                               std::string public_key) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["public_key"] = std::move(public_key);
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await client.post(std::move(path), std::move(body)));
  if (response.status != 200) co_return api_status_error(response);
  auto cert = json::decode_value<IssuedGitCert>(response.body);
  // A 200 whose body lacks either field fails here, worded as an unreadable git certificate from
  // the replying service.
  if (!cert) co_return unreadable_response_error(response.service, "git certificate", cert.error());
  co_return std::move(*cert);
}

}  // namespace orvel
