#include "src/skills/skills.h"

#include "lib/base/json/json.h"
#include "lib/base/overloaded.h"
#include "src/skill_files/files.h"
#include "src/skill_files/refresh.h"
#include "src/skills/install.h"
#include "src/sys/env.h"
#include "src/sys/fs.h"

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
    ORVEL_TRY(out.write("refreshed " + r.name + ": " + skills::shown(r.path) + "\n"));
  return {};
}

}  // namespace

Status run_skills(cli::SkillsCommand command, const std::vector<std::string>& words, bool json,
                  Output& out) {
  return std::visit(
      Overloaded{
          [&](const cli::SkillsCommand::Install& c) {
            return skills::install_skill(c.args, skills::level_given_explicitly(words), os_env(),
                                         os_fs(), out);
          },
          [&](const cli::SkillsCommand::Uninstall& c) {
            return skills::uninstall_skill(c.args, skills::level_given_explicitly(words), os_env(),
                                           out);
          },
          [&](const cli::SkillsCommand::RefreshInstalled&) -> Status {
            ORVEL_ASSIGN_OR_RETURN(std::vector<skills::RefreshRecord> records,
                                   skills::refresh_installed_skills());
            return print_refreshed(records, json, out);
          },
      },
      command.verb);
}

}  // namespace orvel
