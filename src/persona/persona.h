#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/persona/command.h"

namespace orvel {

/// The `persona` group; every verb sends with the context's client. The
/// runner of `persona ensure` is declared with its steps in ensure/ensure.h.
boost::asio::awaitable<Status> run_persona(RunContext& run, cli::PersonaCommand command);

/// The account's personas as the auth host sends them.
boost::asio::awaitable<Status> run_persona_list(RunContext& run, cli::PersonaCommand::List list);
/// Completes the e-mail verification with the mailed token.
boost::asio::awaitable<Status> run_persona_verify(RunContext& run, cli::PersonaCommand::Verify args);
boost::asio::awaitable<Status> run_persona_unarchive(RunContext& run,
                                                     cli::PersonaCommand::Unarchive args);
/// Completes the inputs (asking on the context's terminal only with
/// `--wizard`), creates the persona, asks for its verification mail under an
/// operation id of its own, and prints the plan. Nothing is undone when the
/// second request fails: the same `--client-operation-id` repeats both.
boost::asio::awaitable<Status> run_persona_create(RunContext& run, cli::PersonaCreateArgs args);
/// The persona with exactly this id (slugs are not matched).
boost::asio::awaitable<Status> run_persona_show(RunContext& run, cli::PersonaCommand::Show args);
/// The id is sent as typed, without a lookup.
boost::asio::awaitable<Status> run_persona_archive(RunContext& run, cli::PersonaCommand::Archive args);

/// `persona token` and its verbs: a persona's tokens, under the operator
/// guard, and the revocation of any token the user's credential may revoke.
boost::asio::awaitable<Status> run_persona_token(RunContext& run, cli::PersonaTokenCommand command);
boost::asio::awaitable<Status> run_persona_token_list(RunContext& run, cli::PersonaTokenCommand::List list);
boost::asio::awaitable<Status> run_persona_token_revoke(RunContext& run,
                                                        cli::PersonaTokenCommand::Revoke revoke);

/// Lists a repository's persona merge grants, or gives, narrows or drops one
/// persona's.
boost::asio::awaitable<Status> run_persona_merge_grants(RunContext& run, cli::PersonaMergeGrantArgs args);
/// Prints the auth host's agent-login page for a browser that is to act as a
/// persona, opens it unless `--no-open`, and prints how the parent user
/// approves the code the page shows. Sends nothing.
boost::asio::awaitable<Status> run_persona_browse(RunContext& run, cli::PersonaBrowseArgs args);
/// Approves the code a persona's browser shows, bound to one labelled machine
/// token of the persona whose label the approval records as its run.
boost::asio::awaitable<Status> run_persona_browse_approve(RunContext& run,
                                                          cli::PersonaBrowseApproveArgs args);
/// Withdraws an approval and its browser sessions.
boost::asio::awaitable<Status> run_persona_browse_revoke(RunContext& run,
                                                         cli::PersonaCommand::BrowseRevoke args);

}  // namespace orvel
