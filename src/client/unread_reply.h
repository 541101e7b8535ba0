#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/client/api_client.h"

namespace orvel {

/// Says on standard error what a write whose reply could not be read did and
/// did not confirm: "warning: <accepted>, but its reply could not be read, so
/// <unconfirmed>: <why>", ending "; see it with `<shown_by>`" when a command
/// shows what the write recorded. The write happened; only its record is
/// unknown, and sending it again to learn more would apply it twice.
void warn_unread_reply(const UnreadReply& unread, std::string_view unconfirmed, std::string_view shown_by = {});

/// For a write whose accepted reply lacks what the command shows of it (a
/// required field): `warn_unread_reply` saying the record is not shown, and
/// success.
Status accepted_unshown(std::string accepted, Error why);

/// "<accepted> (<service> answered <status>)": what the reply's success
/// status confirms of a write.
std::string accepted_with_status(std::string_view accepted, const ApiResponse& reply);

}  // namespace orvel
