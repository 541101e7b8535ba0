// The `skills` group's one dispatch.

#include "src/skills/skills.h"

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"

namespace orvel {

boost::asio::awaitable<Status> run_skills(RunContext& run, cli::SkillsCommand command) {
  using S = cli::SkillsCommand;
  co_return co_await std::visit(
      Overloaded{
          [&](S::Install& c) { return run_skills_install(run, std::move(c)); },
          [&](S::Uninstall& c) { return run_skills_uninstall(run, std::move(c)); },
          [&](S::RefreshInstalled& c) { return run_skills_refresh_installed(run, c); },
      },
      command.verb);
}

}  // namespace orvel
