#include "src/update/update.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/json/json.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/program/block_on.h"
#include "src/program/version.h"
#include "src/skill_files/refresh.h"
#include "src/update/dist.h"
#include "src/update/leftovers.h"
#include "src/update/manifest.h"
#include "src/update/replace.h"

namespace orvel {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kManifestLimit = std::chrono::seconds(10);

// What the OS ran, through every link, so that the file itself is replaced
// and a link to it stays a link.
Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::os(ec.value()).context("locate current executable");
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

// Before anything is downloaded: a release that cannot be verified is not
// installed, and a verification run needs a version to look for.
Status check_installable(const VersionManifest& manifest, std::string_view latest) {
  std::optional<std::string_view> digest = platform_sha256(manifest, kPlatform);
  if (!digest || trim_white_space(*digest).empty())
    return Error("version manifest publishes no sha256 for " + std::string(kPlatform) +
                 "; refusing to install a download that cannot be verified. Your installed orvel is unchanged.");
  if (latest.empty()) return Error("version manifest names no version; refusing to install");
  return {};
}

Status install(const std::string& base, const VersionManifest& manifest, const std::string& latest, bool json,
               Output& out) {
  ORVEL_TRY(check_installable(manifest, latest));
  ORVEL_ASSIGN_OR_RETURN(fs::path executable, current_executable());
  // Held until the new program is in place and verified; the skill refresh
  // after it does not touch the directory.
  std::optional<UpdateDirLock> lock = UpdateDirLock::acquire(executable.parent_path());
  remove_interrupted_update_files(executable, *lock);
  // Written to its file as it arrives; it goes away with `staged` unless
  // it is verified and installed.
  StagedRelease staged(executable.parent_path());
  ORVEL_TRY(block_on([&] {
    return download_binary(base, std::string(kPlatform), [&staged](std::string_view piece) { staged.write(piece); });
  }));
  ORVEL_TRY(verify_download_sha256(manifest, staged.digest()));
  ORVEL_TRY(staged.finish());
  ORVEL_TRY(replace_current_executable(executable, staged, latest));
  lock.reset();
  ORVEL_ASSIGN_OR_RETURN(auto records, refresh_skills_with_binary(executable.string()));
  ORVEL_TRY(print_update_report("updated", latest, records, json, out));
  if (!json && manifest.notes_url) return out.write("Release notes: " + *manifest.notes_url + "\n");
  return {};
}

}  // namespace

Status print_update_report(std::string_view status, std::string_view latest,
                           const std::vector<skills::RefreshRecord>& records, bool json, Output& out) {
  if (json) {
    json::JsonWriter w;
    w.begin_object();
    w.key("status");
    w.string(status);
    w.key("current_version");
    w.string(kVersion);
    w.key("latest_version");
    w.string(latest);
    ORVEL_TRY(skills::write_refreshed_skills(w, records));
    w.end_object();
    return out.write_raw(w.str() + "\n");
  }
  std::string text = status == "updated" ? "Updated orvel to " + std::string(latest) + ".\n"
                                         : "orvel " + std::string(kVersion) + " is already the latest.\n";
  for (const skills::RefreshRecord& r : records) text += "refreshed " + r.name + ": " + r.path.string() + "\n";
  return out.write(text);
}

Result<std::vector<skills::RefreshRecord>> refresh_skills_with_binary(const std::string& executable) {
  ProcessRequest proc;
  proc.argv = {executable, "--json", "skills", "refresh-installed"};
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> run = run_process(proc);
  if (!run) return std::move(run).error().context("run " + executable + " skill refresh");
  if (!run->success())
    return Error("updated orvel skill refresh failed: " + std::string(trim_white_space(utf8_lossy(run->err))));
  auto payload = json::decode_text<skills::RefreshPayload>(run->out);
  if (!payload) return std::move(payload).error().context("parse refreshed skill report from updated orvel");
  return std::move(payload->refreshed_skills);
}

Result<int> run_update(bool check, bool force, bool json, Output& out) {
  const std::string base = install_base_url();
  ORVEL_TRY(check_install_base(base));
  ORVEL_ASSIGN_OR_RETURN(VersionManifest manifest,
                         block_on([&] { return fetch_version_manifest(base, kManifestLimit); }));
  const std::string latest(trim_white_space(manifest.version));
  const bool newer = is_newer_version(latest, kVersion);

  if (check) {
    if (json) {
      ORVEL_TRY(print_update_report(newer ? "update_available" : "up_to_date", latest, {}, true, out));
    } else if (newer) {
      ORVEL_TRY(out.write("orvel " + latest + " is available (you have " + std::string(kVersion) +
                          "). Run `orvel update`.\n"));
    } else {
      ORVEL_TRY(out.write("orvel " + std::string(kVersion) + " is up to date.\n"));
    }
    return newer ? 1 : 0;
  }
  if (!newer && !force) {
    // Nothing is installed, but an interrupted update's files still go.
    if (Result<fs::path> executable = current_executable())
      remove_interrupted_update_files(*executable, UpdateDirLock::acquire(executable->parent_path()));
    ORVEL_ASSIGN_OR_RETURN(auto records, skills::refresh_installed_skills());
    ORVEL_TRY(print_update_report("up_to_date", latest, records, json, out));
    return 0;
  }
  ORVEL_TRY(install(base, manifest, latest, json, out));
  return 0;
}

}  // namespace orvel
