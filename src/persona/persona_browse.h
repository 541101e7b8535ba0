#pragma once

// Browser access for a persona (`browse`, `browse-approve`, `browse-revoke`)
// and per-repository merge grants (`merge-grants`).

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

/// `persona browse-approve`: approves the code a persona's browser shows,
/// bound to one labelled machine token of the persona whose label the
/// approval records as its run.
boost::asio::awaitable<Status> persona_browse_approve(const ApiClient& client,
                                                      cli::PersonaBrowseApproveArgs args,
                                                      bool json, Output& out);

/// `persona browse-revoke`: withdraws an approval and its browser sessions.
boost::asio::awaitable<Status> persona_browse_revoke(const ApiClient& client,
                                                     cli::PersonaCommand::BrowseRevoke args,
                                                     Output& out);

/// `persona merge-grants`: lists a repository's persona merge grants, or
/// gives, narrows or drops one persona's.
boost::asio::awaitable<Status> persona_merge_grants(const ApiClient& client,
                                                    cli::PersonaMergeGrantArgs args, Output& out);

}  // namespace orvel
