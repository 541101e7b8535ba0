#include "src/client/http.h"
#include "src/update/update.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/json.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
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
// The new program's skill refresh rewrites a few small files; one that
// takes longer than this is stuck and is stopped.
constexpr std::chrono::seconds kRefreshLimit{30};

std::string updated_line(std::string_view latest) { return "Updated orvel to " + std::string(latest) + ".\n"; }

std::string refreshed_lines(const std::vector<skills::RefreshRecord>& records) {
  std::string text;
  for (const skills::RefreshRecord& r : records) text += "refreshed " + r.name + ": " + r.path.string() + "\n";
  return text;
}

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
// installed.
Status check_installable(const VersionManifest& manifest) {
  std::optional<std::string_view> digest = platform_sha256(manifest, kPlatform);
  if (!digest || trim_white_space(*digest).empty())
    return Error("version manifest publishes no sha256 for " + std::string(kPlatform) +
                 "; refusing to install a download that cannot be verified. Your installed orvel is unchanged.");
  return {};
}

// The release the manifest names, handed to the installing coroutine as one.
struct Release {
  std::string base;
  VersionManifest manifest;
  std::string latest;
};

boost::asio::awaitable<Status> install(RunContext& run, std::unique_ptr<Release> release) {
  ORVEL_CO_TRY(check_installable(release->manifest));
  ORVEL_CO_ASSIGN_OR_RETURN(fs::path executable, current_executable());
  // Held until the new program is in place and verified; the skill refresh
  // after it does not touch the directory.
  ORVEL_CO_ASSIGN_OR_RETURN(UpdateDirLock held, UpdateDirLock::acquire(executable.parent_path())
                                                     .context("lock " + executable.parent_path().string()));
  std::optional<UpdateDirLock> lock(std::move(held));
  remove_interrupted_update_files(executable, *lock);
  // Written to its file as it arrives; it goes away with `staged` unless
  // it is verified and installed.
  StagedRelease staged(executable.parent_path());
  auto downloading = download_binary(release->base, std::string(kPlatform),
                                     [&staged](std::string_view piece) { return staged.write(piece); });
  ORVEL_CO_TRY(co_await std::move(downloading));
  ORVEL_CO_TRY(staged.flush());
  ORVEL_CO_TRY(verify_download_sha256(release->manifest, staged.digest()));
  ORVEL_CO_TRY(staged.finish());
  ORVEL_CO_TRY(replace_current_executable(executable, staged, release->latest));
  lock.reset();
  // The program is replaced: that is said first, whatever follows, and in
  // text before the refresh, so that a run stopped during it says so too.
  if (!run.json) ORVEL_CO_TRY(run.out.write(updated_line(release->latest)));
  Result<std::vector<skills::RefreshRecord>> refreshed = refresh_skills_with_binary(executable.string());
  const std::vector<skills::RefreshRecord> none;
  const auto& records = refreshed ? *refreshed : none;
  if (run.json) {
    ORVEL_CO_TRY(print_update_report("updated", release->latest, records, true, run.out));
  } else {
    ORVEL_CO_TRY(run.out.write(refreshed_lines(records)));
    if (release->manifest.notes_url)
      ORVEL_CO_TRY(run.out.write_line("Release notes: " + http::shown_address(*release->manifest.notes_url)));
  }
  // Still a failed command: the skills may be out of date with the program.
  if (!refreshed) co_return std::move(refreshed).error();
  co_return Status{};
}

boost::asio::awaitable<Status> update_from(RunContext& run, cli::Update command, std::string base) {
  auto fetching = fetch_version_manifest(base, kManifestLimit);
  ORVEL_CO_ASSIGN_OR_RETURN(VersionManifest manifest, co_await std::move(fetching));
  std::string latest(trim_white_space(manifest.version));
  // The notice's test: what is printed, compared or installed as a release
  // is a version, not whatever text the site sent.
  if (!is_version_text(latest)) co_return Error("version manifest names no valid version");
  const bool newer = is_newer_version(latest, kVersion);

  if (command.check) {
    if (run.json) {
      ORVEL_CO_TRY(print_update_report(newer ? "update_available" : "up_to_date", latest, {}, true, run.out));
    } else if (newer) {
      ORVEL_CO_TRY(run.out.write("orvel " + latest + " is available (you have " + std::string(kVersion) +
                                 "). Run `orvel update`.\n"));
    } else {
      ORVEL_CO_TRY(run.out.write("orvel " + std::string(kVersion) + " is up to date.\n"));
    }
    // A newer release is news, not an error.
    run.exit_status = newer ? 1 : 0;
    co_return Status{};
  }
  if (!newer && !command.force) {
    // Nothing is installed, but an interrupted update's files still go,
    // unless an update holds the folder: then they may be its own.
    if (Result<fs::path> executable = current_executable())
      remove_interrupted_update_files(*executable, UpdateDirLock::try_acquire(executable->parent_path()));
    ORVEL_CO_ASSIGN_OR_RETURN(auto records, skills::refresh_installed_skills());
    co_return print_update_report("up_to_date", latest, records, run.json, run.out);
  }
  auto installing = install(run, std::make_unique<Release>(
                                     Release{std::move(base), std::move(manifest), std::move(latest)}));
  co_return co_await std::move(installing);
}

}  // namespace

Status print_update_report(std::string_view status, std::string_view latest,
                           const std::vector<skills::RefreshRecord>& records, bool json, Output& out) {
  if (json) {
    // Indented like every other record the program prints.
    json::JsonWriter w(json::JsonWriter::Style::kPretty);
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
  const std::string head = status == "updated" ? updated_line(latest)
                                               : "orvel " + std::string(kVersion) + " is already the latest.\n";
  return out.write(head + refreshed_lines(records));
}

Result<std::vector<skills::RefreshRecord>> refresh_skills_with_binary(const std::string& executable) {
  ProcessRequest proc;
  proc.argv = {executable, "--json", "skills", "refresh-installed"};
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  proc.time_limit = kRefreshLimit;
  Result<ProcessOutput> run = run_process(proc);
  if (!run) return std::move(run).error().context("run " + executable + " skill refresh");
  if (run->timed_out)
    return Error("updated orvel skill refresh did not end within " + std::to_string(kRefreshLimit.count()) +
                 " seconds; it was stopped");
  if (!run->success()) return Error::quoting("updated orvel skill refresh failed (" + run->ending() + ")", run->err);
  auto payload = json::decode_text<skills::RefreshPayload>(run->out);
  if (!payload) return std::move(payload).error().context("parse refreshed skill report from updated orvel");
  return std::move(payload->refreshed_skills);
}

boost::asio::awaitable<Status> run_update(RunContext& run, cli::Update command) {
  std::string base = install_base_url();
  if (Status checked = check_install_base(base); !checked) return async::ready(std::move(checked));
  return update_from(run, command, std::move(base));
}

}  // namespace orvel
