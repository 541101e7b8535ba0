/*
 * Turns Tamsy replies with unexpected statuses into the errors users see, and builds the fixed
 * not-found and write-accepted wording that other Tamsy commands share. tamsy_http_error first
 * checks for a 403 whose `error.code` is one of the plan-refusal codes and, if it finds one,
 * returns Tamsy's own message alone. Otherwise it picks its wording by status. check_cursor runs
 * before any request, so a blank cursor is refused locally.
 */
#include "src/tamsy/error_replies.h"

#include <array>
#include <utility>

#include "lib/base/json/lenient_member.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"

namespace orvel {

namespace {

// Refusals of the account's plan rather than of the credential. Tamsy words
// them for the user, so its sentence is shown alone.
constexpr std::array<std::string_view, 2> kEntitlementCodes = {
    "source_backed_quorum_not_entitled",
    "private_quorum_not_entitled",
};

// Returns the code only when `code` is a string equal to one of kEntitlementCodes. A missing or
// non-string code, or any other code, gives nullopt, and the caller falls through to the generic
// wording.
std::optional<std::string> entitlement_code(const nlohmann::ordered_json& error) {
  const std::string* code = json::string_member(error, "code");
  if (code == nullptr) return std::nullopt;
  for (std::string_view known : kEntitlementCodes)
    if (*code == known) return *code;
  return std::nullopt;
}

}  // namespace

Error tamsy_http_error(std::uint16_t status, const nlohmann::ordered_json& body, std::string_view what) {
  const std::string msg(response_error_message(body));
  const std::string thing(what);
  // Only a 403 can be a plan refusal. A 403 with no `error` object or no known code drops to the
  // switch's credential wording.
  if (status == 403) {
    if (const nlohmann::ordered_json* error = json::object_member(body, "error")) {
      if (std::optional<std::string> code = entitlement_code(*error)) {
        const std::string* message = json::string_member(*error, "message");
        // A message that is missing or trims to empty does not count. For example, code
        // "private_quorum_not_entitled" with message "  " gives the error below that names the
        // code.
        if (message != nullptr && !trim_white_space(*message).empty()) return Error(service_message_text(*message));
        return Error("Tamsy refused the " + thing + " with `" + *code +
                     "` (403) but sent no message saying why.");
      }
    }
  }
  switch (status) {
    case 401:
      return Error("Tamsy rejected the credential (401: " + msg +
                   "). Run `orvel auth login` for your own credential, or `orvel persona ensure "
                   "<slug>` for a persona's.");
    case 403:
      return Error("Tamsy refused this credential (403: " + msg + ") reading the " + thing +
                   ". Either the account behind this credential has no Tamsy admit, or this is an "
                   "admin-only surface (`comment moderate`) and the account is not an admin. Run "
                   "`orvel tamsy me` to confirm which identity is acting.");
    default:
      // Example: status 500 with `what` "feed" gives "Tamsy returned 500 reading the feed: "
      // followed by the service's message.
      return Error("Tamsy returned " + std::to_string(status) + " reading the " + thing + ": " + msg);
  }
}

// An absent cursor passes through. A given cursor is returned untrimmed; only one that trims to
// empty is refused.
Result<std::optional<std::string>> check_cursor(std::optional<std::string> cursor) {
  if (cursor && trim_white_space(*cursor).empty())
    return Error(
        "--cursor was given an empty value. Pass the token printed by the previous page's footer, "
        "or omit --cursor for the first page.");
  return cursor;
}

Error quorum_not_owned(std::string_view id) {
  return Error("no quorum \"" + std::string(id) + "\" that you own. Run `orvel tamsy quorum list` to see your quorums.");
}

Error verdict_not_found(std::string_view public_id) {
  return Error("no published verdict with id \"" + std::string(public_id) +
               "\". Run `orvel tamsy feed` to list published cards.");
}

// Example: accepted "quorum saved" with status 201 gives "quorum saved (Tamsy answered 201)".
std::string tamsy_accepted(std::string_view accepted, std::uint16_t status) {
  return std::string(accepted) + " (Tamsy answered " + std::to_string(status) + ")";
}

}  // namespace orvel
