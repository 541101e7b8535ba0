// `persona browse`: a browser signed in as a persona, once the parent user approves it.

#include <string>
#include <string_view>

#include "lib/base/async/ready.h"
#include "src/client/url.h"
#include "src/persona/persona.h"
#include "src/persona/persona_browse.h"
#include "src/sign_in/browser.h"

namespace orvel {

namespace {

/// Where the approved browser lands by default: the suite's own origin,
/// which is the auth host's with its "auth." dropped.
std::string default_return_to(std::string_view auth_base) {
  const std::size_t scheme_end = auth_base.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string_view host = auth_base.substr(scheme_end + 3);
    if (host.starts_with("auth."))
      return std::string(auth_base.substr(0, scheme_end + 3)) + std::string(host.substr(5)) + "/";
  }
  return std::string(auth_base) + "/";
}

}  // namespace

Status open_persona_browser_login(const ApiClient& client, const cli::PersonaBrowseArgs& args,
                                  Output& out) {
  std::string_view base = client.auth_base_url();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string return_to = args.return_to ? *args.return_to : default_return_to(base);
  const std::string url =
      std::string(base) + "/agent-login?return_to=" + form_encode(return_to);
  ORVEL_TRY(out.write_line(url));
  if (!args.no_open) ORVEL_TRY(open_browser(url, out));
  return out.write(
      "The page shows an approval code. The parent user approves it with:\n\n"
      "    orvel persona browse-approve <code> --persona <slug>\n\n"
      "Once approved, that browser is signed in as the persona.\n");
}

boost::asio::awaitable<Status> run_persona_browse(RunContext& run, cli::PersonaBrowseArgs args) {
  // Sends nothing: only the auth host's address is read.
  return async::ready(open_persona_browser_login(*run.client, args, run.out));
}

}  // namespace orvel
