/*
 * Builds the request paths of the quorum verbs and turns their replies into either an accepted
 * response or the error that ends the command. expect_ok and expect_accepted check a raw reply
 * first; print_summary then prints an accepted write by decoding a quorum summary.
 * quorum_admin_outcome checks and prints in one step without reading the body. In all three checks
 * a transport failure passes through unchanged, and 404 is tested before the status range, so a
 * verb's own wording wins.
 */
#include "src/tamsy/quorum/requests.h"

#include <utility>

#include "lib/base/json/json_writer.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/receipts.h"

namespace orvel {

// For id "q1" this gives v1/tamsy/quorums/q1.
RequestPath quorum_path(std::string id) { return {"v1", "tamsy", "quorums", std::move(id)}; }

// With tail "cancel" this gives v1/tamsy/quorums/q1/cancel.
RequestPath quorum_path(std::string id, std::string tail) {
  RequestPath path = quorum_path(std::move(id));
  path.push_back(std::move(tail));
  return path;
}

Result<ApiResponse> expect_ok(Result<ApiResponse> response, std::string_view what,
                              const std::optional<Error>& not_found) {
  if (!response) return std::move(response).error();
  // The 404 wording applies only when the verb supplies one; otherwise a 404 falls through to the
  // generic error like any non-200.
  if (response->status == 404 && not_found) return *not_found;
  if (response->status != 200) return tamsy_http_error(response->status, response->body, what);
  return response;
}

Result<ApiResponse> expect_accepted(Result<ApiResponse> response, std::string_view what,
                                    const std::optional<Error>& not_found) {
  if (!response) return std::move(response).error();
  if (response->status == 404 && not_found) return *not_found;
  // Both bounds are inclusive: 200, 202 and 204 accept, while 199 and 300 fail.
  if (response->status < 200 || response->status > 299) return tamsy_http_error(response->status, response->body, what);
  return response;
}

Status print_summary(const ApiResponse& reply, bool json, Output& out, std::string_view accepted,
                     Status (*render)(Output&, const QuorumSummaryDto&), std::string shown_by) {
  if (json) return print_accepted_record(out, reply, true, accepted, std::move(shown_by));
  std::optional<QuorumSummaryDto> quorum =
      accepted_record<QuorumSummaryDto>(reply, receipt_of(tamsy_receipts::kQuorumWrite, std::string(accepted),
                                                          std::move(shown_by)));
  // When no summary can be decoded, accepted_record has already handled the reply, so the write is
  // not an error.
  if (!quorum) return {};
  return render(out, *quorum);
}

Status quorum_admin_outcome(Result<ApiResponse> response, std::string_view id, std::string_view outcome, bool json,
                            Output& out) {
  if (!response) return std::move(response).error();
  // Here a 404 always becomes the not-owned error, unlike expect_ok, where that wording is
  // optional.
  if (response->status == 404) return quorum_not_owned(id);
  if (response->status < 200 || response->status > 299)
    return Error("quorum " + std::string(id) + " failed (" + std::to_string(response->status) +
                 "): " + std::string(response_error_message(response->body)));
  // Scripts read this form: one compact line, whatever the reply held.
  if (json) return out.write_line(json::to_compact(nlohmann::ordered_json{{"id", id}, {"outcome", outcome}}));
  return out.write_line("quorum " + std::string(id) + " " + std::string(outcome));
}

}  // namespace orvel
