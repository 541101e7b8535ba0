// `skills uninstall`.

#include "lib/base/async/ready.h"
#include "src/skills/install.h"
#include "src/skills/skills.h"
#include "src/sys/env.h"

namespace orvel {

// uninstall_skill runs to completion before the awaitable is built, so this command does no
// asynchronous work of its own.
boost::asio::awaitable<Status> run_skills_uninstall(RunContext& run,
                                                    cli::SkillsCommand::Uninstall uninstall) {
  return async::ready(skills::uninstall_skill(uninstall.args, skills::level_given_explicitly(run.words),
                                              os_env(), run.out));
}

}  // namespace orvel
