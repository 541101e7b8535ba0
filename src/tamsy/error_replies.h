#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json/json.h"
#include "src/client/response.h"
#include "src/client/unread_reply.h"
#include "src/client/write_receipt.h"

namespace orvel {

/// The user's error for a Tamsy reply whose status the command did not
/// expect: the two plan refusals in Tamsy's own words, the credential
/// failures with the command that mends them, and every other status with
/// the service's message. `what` names the thing read or changed.
Error tamsy_http_error(std::uint16_t status, const nlohmann::ordered_json& body, std::string_view what);

/// The `--cursor` of `tamsy feed` unchanged, or the refusal of one that
/// holds nothing but white space (the service would read it as no cursor
/// and start over at the first page).
Result<std::optional<std::string>> check_cursor(std::optional<std::string> cursor);

/// Tamsy knows no quorum of the caller's under the id the user typed.
Error quorum_not_owned(std::string_view id);

/// Tamsy knows no published verdict under the id the user typed.
Error verdict_not_found(std::string_view public_id);

/// A reply body read as a `T`; a body this build cannot read is the
/// unreadable-reply error naming `what`.
template <class T>
Result<T> decode_reply(const nlohmann::ordered_json& body, std::string_view what) {
  Result<T> record = json::decode_value<T>(body);
  if (!record) return unreadable_response_error("Tamsy", what, record.error());
  return record;
}

/// "<accepted> (Tamsy answered <status>)": what a success status confirms
/// of a write, as a warning or an error says it.
std::string tamsy_accepted(std::string_view accepted, std::uint16_t status);

/// What an accepted write (any status in 200–299) shows: the `T` the reply
/// holds, with every member `write` states. A reply without them is the
/// write accepted all the same: none comes back, and a warning says what
/// was accepted and why its record is not shown.
template <class T>
std::optional<T> accepted_record(const ApiResponse& reply, const WriteReceipt& write) {
  const std::string told = tamsy_accepted(write.accepted, reply.status);
  if (std::optional<Error> why = unshown_because(reply, write)) {
    (void)warn_unshown(told, *why, reply, write);
    return std::nullopt;
  }
  Result<T> record = decode_reply<T>(reply.body, "payload");
  if (!record) {
    (void)warn_unshown(told, record.error(), reply, write);
    return std::nullopt;
  }
  return std::move(record).value();
}

}  // namespace orvel
