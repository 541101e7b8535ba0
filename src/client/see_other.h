#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/client/unread_reply.h"

namespace orvel {

/// A write answered 303: the service took it and named where its result is,
/// which is no reply to the write and is not read. `accepted` says what was
/// taken, without the status; `cut` is why the 303's own body broke off.
UnreadReply answered_see_other(std::string accepted, std::string_view service, const std::string& location,
                               std::optional<Error> cut);

}  // namespace orvel
