#include "src/skill_files/refresh.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "src/cli/value_sets.h"
#include "src/program/output.h"
#include "src/skill_files/builtin.h"
#include "src/skill_files/files.h"
#include "src/sys/env.h"

namespace orvel::skills {

namespace {

namespace fs = std::filesystem;

// Every directory an install of any release may have written, and
// `.opencode/skills`, where opencode users put skills by hand.
constexpr std::array<std::string_view, 5> kScannedDirs = {
    ".claude/skills", ".agents/skills", ".codex/skills", ".config/opencode/skills", ".opencode/skills"};

constexpr cli::BuiltinSkill kSkills[] = {
    cli::BuiltinSkill::kOrvelAgents,        cli::BuiltinSkill::kMigrateGhToTdrl,
    cli::BuiltinSkill::kReviewDiffComments, cli::BuiltinSkill::kGradeDiffComments,
    cli::BuiltinSkill::kOrvelIdentity,      cli::BuiltinSkill::kTamsySources,
};

// The nearest directory from `dir` upward that holds `.git`, a directory or
// a file (a linked worktree).
std::optional<fs::path> project_root(const fs::path& dir) {
  for (fs::path p = dir;; p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p / ".git", ec)) return p;
    if (p == p.parent_path()) return std::nullopt;
  }
}

// The hook of a repository whose `.git` is a directory; a `.git` file points
// at a directory other checkouts share, which is not ours to change.
Status refresh_repository(RefreshContext& ctx, const fs::path& root) {
  ORVEL_TRY(refresh_skill_dirs(ctx, root));
  std::error_code ec;
  if (!fs::is_directory(root / ".git", ec)) return {};
  return refresh_hook(ctx, project_hook_place(root));
}

// Named once, however many skills the link hides.
void skip_link(RefreshContext& ctx, const fs::path& link) {
  if (std::find(ctx.skipped_links.begin(), ctx.skipped_links.end(), link) == ctx.skipped_links.end())
    ctx.skipped_links.push_back(link);
}

}  // namespace

void refresh_record(RefreshContext& ctx, std::string_view name, const fs::path& path) {
  RefreshRecord record{std::string(name), path, "replaced"};
  ctx.reporter.report(record);
  ctx.records.push_back(std::move(record));
}

Status refresh_skill_dirs(RefreshContext& ctx, const fs::path& root) {
  for (std::string_view dir : kScannedDirs) {
    for (cli::BuiltinSkill skill : kSkills) {
      const std::string_view name = cli::value_name(skill);
      const fs::path below = fs::path(dir) / name;
      const fs::path path = root / below / kSkillFile;
      // Read through the same walk that a write would take: a skill behind
      // a link is neither compared nor rewritten.
      Result<SkillDirWalk> walk = SkillDirWalk::open(root, below, false);
      if (!walk) return std::move(walk).error().context("read skill " + shown(path));
      if (walk->stop() == SkillDirWalk::Stop::kMissing) continue;
      if (walk->stop() == SkillDirWalk::Stop::kLink) {
        skip_link(ctx, walk->at());
        continue;
      }
      Result<std::optional<RegularFileRead>> current = walk->read(kSkillFile);
      if (!current && current.error().os_code() == ELOOP) {
        skip_link(ctx, path);
        continue;
      }
      if (!current) return std::move(current).error().context("read skill " + shown(path));
      if (!*current) continue;
      // Not a copy we left, and one the run must not wait on or stop at:
      // `update` reads what the run rewrote, so the others still count.
      if ((*current)->refused == FileRefusal::kNotRegular) {
        ctx.skipped_special.push_back(path);
        continue;
      }
      // A file past the bound is no copy of ours either: it is rewritten.
      const std::string_view text = builtin_skill_text(skill);
      if (!(*current)->refused && (*current)->bytes == text) continue;
      if (Status written = walk->write(kSkillFile, text); !written)
        return std::move(written).error().context("write skill " + shown(path));
      refresh_record(ctx, name, path);
    }
  }
  return {};
}

Status refresh_hook(RefreshContext& ctx, const HookPlace& place) {
  const fs::path hook = place.file();
  Result<SkillDirWalk> dir = SkillDirWalk::open(place.root, place.below, false);
  if (!dir) return std::move(dir).error().context("read hook " + shown(hook));
  if (dir->stop() == SkillDirWalk::Stop::kMissing) return {};
  if (dir->stop() == SkillDirWalk::Stop::kLink) {
    skip_link(ctx, dir->at());
    return {};
  }
  Result<std::optional<RegularFileRead>> current = dir->read(kHookFile);
  if (!current && current.error().os_code() == ELOOP) {
    skip_link(ctx, hook);
    return {};
  }
  if (!current) return std::move(current).error().context("read hook " + shown(hook));
  // Someone else's hook, or nothing we could have written, stays as it is.
  if (!*current || (*current)->refused || !is_own_hook((*current)->bytes) || (*current)->bytes == POST_COMMIT_HOOK)
    return {};
  if (Status written = dir->write(kHookFile, POST_COMMIT_HOOK, kHookMode, true); !written)
    return std::move(written).error().context("write hook " + shown(hook));
  refresh_record(ctx, HOOK_MARKER, hook);
  return {};
}

Status refresh_roots(RefreshContext& ctx, const std::optional<fs::path>& home, const fs::path& cwd) {
  if (home) {
    ORVEL_TRY(refresh_skill_dirs(ctx, *home));
    ORVEL_TRY(refresh_hook(ctx, user_hook_place(*home)));
  }
  ORVEL_TRY(refresh_repository(ctx, cwd));
  if (std::optional<fs::path> root = project_root(cwd); root && *root != cwd)
    ORVEL_TRY(refresh_repository(ctx, *root));
  return {};
}

Result<std::vector<RefreshRecord>> refresh_installed_skills() {
  const EnvPort& env = os_env();
  std::optional<fs::path> home;
  if (std::optional<std::string> value = env.var_non_empty("HOME")) home = *value;
  Result<std::string> cwd = env.current_dir();
  if (!cwd) return std::move(cwd).error().context("determine current directory for skill refresh");
  TracingRefreshReporter reporter;
  RefreshContext ctx{reporter, {}, {}, {}};
  ORVEL_TRY(refresh_roots(ctx, home, *cwd));
  // Standard output carries the records (read back by `update`); what was
  // skipped is news for the person.
  FdOutput err(STDERR_FILENO);
  for (const fs::path& link : ctx.skipped_links)
    (void)err.write_line("warning: " + link_refusal(link).message() + "; nothing behind it was refreshed");
  for (const fs::path& file : ctx.skipped_special)
    (void)err.write_line("warning: " + shown(file) + " is not a regular file; it was not refreshed");
  return std::move(ctx.records);
}

}  // namespace orvel::skills
