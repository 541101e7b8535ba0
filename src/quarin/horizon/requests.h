#pragma once

// What the `orvel quarin horizon` verbs share: the horizons' request paths,
// the error for a horizon the board does not know, and the write that ranks,
// parks or unparks one.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/run_context.h"
#include "src/client/write_receipt.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

RequestPath horizons_path();
RequestPath horizon_path(std::string id);
/// The horizon's request `leaf` ("edit", "path-preview").
RequestPath horizon_leaf(std::string id, std::string leaf);

/// "no horizon {id}. …", the id exactly as the user typed it.
Error no_such_horizon(std::string_view id);

/// The member at `path` ("rank", "parked.note") of the horizon `id` in the
/// reply of `write_horizon`, which lists every horizon: "`path` of <id>" in
/// a warning.
WrittenMember listed_horizon_member(std::string id, std::string path, MemberType type);

/// Changes the horizon's rank or parked state with `body` and prints the
/// whole list of horizons the board answers with, once it holds that list
/// and `written`, what the change set.
boost::asio::awaitable<Status> write_horizon(RunContext& run, std::string id, Json body,
                                             std::vector<WrittenMember> written_too);

}  // namespace orvel::quarin
