#include "src/persona/persona.h"

#include <string>
#include <utility>
#include <variant>

#include "lib/base/async/ready.h"
#include "lib/base/overloaded.h"
#include "src/persona/ensure/ensure.h"
#include "src/persona/persona_browse.h"
#include "src/persona/persona_commands.h"
#include "src/persona/persona_create.h"
#include "src/sys/terminal.h"

namespace orvel {

boost::asio::awaitable<Status> run_persona(ApiClient client, cli::PersonaCommand command,
                                           bool json, Output& out) {
  using P = cli::PersonaCommand;
  // Every verb borrows the client from this frame, which outlives the visit.
  co_return co_await std::visit(
      Overloaded{
          [&](P::List&) { return persona_list(client, out); },
          [&](P::Ensure& args) { return ensure_persona(std::move(args), client, out, json); },
          [&](P::Verify& args) { return persona_verify(client, std::move(args), out); },
          [&](P::Unarchive& args) { return persona_unarchive(client, std::move(args), out); },
          [&](P::Create& args) { return persona_create(client, std::move(args), os_terminal(), out); },
          [&](P::Show& args) { return persona_show(client, std::move(args), out); },
          [&](P::Archive& args) { return persona_archive(client, std::move(args), out); },
          [&](P::Token& command) { return persona_token(client, std::move(command), json, out); },
          [&](P::MergeGrants& args) { return persona_merge_grants(client, std::move(args), out); },
          // Sends nothing: only the auth host's address is read.
          [&](P::Browse& args) { return async::ready(open_persona_browser_login(client, args, out)); },
          [&](P::BrowseApprove& args) {
            return persona_browse_approve(client, std::move(args), json, out);
          },
          [&](P::BrowseRevoke& args) { return persona_browse_revoke(client, std::move(args), out); },
      },
      command.verb);
}

}  // namespace orvel
