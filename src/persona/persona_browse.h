#pragma once

// The steps of `persona browse` and `persona merge-grants` that are taken on
// their own: the login page, which sends nothing, and the drop of one grant.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/persona/command.h"
#include "src/program/output.h"

namespace orvel {

/// Prints the auth host's agent-login page for a browser that is to act as a
/// persona, opens it unless `--no-open`, and prints how the parent user
/// approves the code the page shows. Sends nothing.
Status open_persona_browser_login(const ApiClient& client, const cli::PersonaBrowseArgs& args,
                                  Output& out);

/// Drops `persona`'s merge grant on owner/name and prints
/// {"status": "revoked"} on 204, with or without `--json`; any other status
/// is `api_status_error`.
boost::asio::awaitable<Status> send_merge_grant_request(ApiClient client, std::string owner,
                                                        std::string name, std::string persona,
                                                        std::string client_operation_id,
                                                        Output& out);

}  // namespace orvel
