// `skills refresh-installed`: every installed skill rewritten from the
// texts this program carries.

#include <vector>

#include "lib/base/async/ready.h"
#include "lib/base/json/json.h"
#include "src/skill_files/files.h"
#include "src/skill_files/refresh.h"
#include "src/skills/skills.h"

namespace orvel {

namespace {

Status print_refreshed(const std::vector<skills::RefreshRecord>& records, bool json, Output& out) {
  if (json) {
    json::JsonWriter w;
    w.begin_object();
    ORVEL_TRY(skills::write_refreshed_skills(w, records));
    w.end_object();
    return out.write_raw(w.take() + "\n");
  }
  for (const skills::RefreshRecord& r : records)
    ORVEL_TRY(out.write_line("refreshed " + r.name + ": " + skills::shown(r.path)));
  return {};
}

Status refresh_installed(RunContext& run) {
  ORVEL_ASSIGN_OR_RETURN(std::vector<skills::RefreshRecord> records, skills::refresh_installed_skills());
  return print_refreshed(records, run.json, run.out);
}

}  // namespace

boost::asio::awaitable<Status> run_skills_refresh_installed(RunContext& run,
                                                            cli::SkillsCommand::RefreshInstalled) {
  return async::ready(refresh_installed(run));
}

}  // namespace orvel
