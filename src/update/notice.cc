#include "src/update/update.h"

// The passive notice of a newer release, shown after other commands.

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include "lib/base/atomic_file.h"
#include "lib/base/fd_io.h"
#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "src/program/block_on.h"
#include "src/program/output.h"
#include "src/program/version.h"
#include "src/sys/env.h"
#include "src/sys/fs.h"
#include "src/update/dist.h"

namespace orvel {

namespace {

constexpr std::uint64_t kFreshSeconds = 86'400;
constexpr std::chrono::milliseconds kNoticeManifestLimit{1000};

}  // namespace

/// What the last check found, kept in `update-check.json`.
struct CheckCache {
  std::string latest;  // "" when that check failed
  std::uint64_t checked_at = 0;
};

const json::RecordDescriptor<CheckCache>& json_record(std::type_identity<CheckCache>) {
  static const auto d = json::RecordDescriptor<CheckCache>("CheckCache")
                            .required("latest", &CheckCache::latest)
                            .required("checked_at", &CheckCache::checked_at);
  return d;
}

namespace {

std::optional<std::string> utf8_var(const EnvPort& env, std::string_view name) {
  std::optional<std::string> value = env.var_non_empty(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> cache_file(const EnvPort& env) {
  if (auto xdg = xdg_base_dir(env, "XDG_CACHE_HOME"); xdg && is_valid_utf8(*xdg))
    return std::filesystem::path(*xdg) / "orvel" / "update-check.json";
  if (auto home = utf8_var(env, "HOME"))
    return std::filesystem::path(*home) / ".cache" / "orvel" / "update-check.json";
  return std::nullopt;
}

// A FIFO or a device there is refused by the read at once and counts as no
// cache, like a broken one: the notice must never hold up a command.
std::optional<CheckCache> read_cache(const std::filesystem::path& path) {
  Result<std::string> bytes = os_fs().read(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto cache = json::decode_text<CheckCache>(*bytes);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

Status write_cache(const std::filesystem::path& path, const CheckCache& entry) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) return Error("cache has no parent");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::os(ec.value());
  json::JsonWriter w;
  w.begin_object();
  w.key("latest");
  w.string(entry.latest);
  ORVEL_TRY(json::json_field_u64(w, "checked_at", entry.checked_at));
  w.end_object();
  // A link here is replaced like the file, not written through: the cache
  // is ours, and what a link names need not be.
  return write_file_atomic(path, w.str(), FileMode{0666, false, false});
}

// Every occurrence, the way the template is filled in: a candidate that
// holds "{current}" is filled in as well.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t pos = 0;;) {
    std::size_t hit = text.find(from, pos);
    out.append(text.substr(pos, hit - pos));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    pos = hit + from.size();
  }
}

std::uint64_t now_seconds() {
  std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

std::optional<std::string> fetch_latest(std::string base) {
  auto manifest = block_on([&base] { return fetch_version_manifest(std::move(base), kNoticeManifestLimit); });
  if (!manifest) return std::nullopt;
  std::string_view version = trim_white_space(manifest->version);
  // Neither kept for a day nor printed after every command.
  if (!is_version_text(version)) return std::nullopt;
  return std::string(version);
}

}  // namespace

void update_notice(bool json, bool excluded) {
  const EnvPort& env = os_env();
  if (utf8_var(env, "ORVEL_NO_UPDATE_CHECK") || excluded || json || !::isatty(STDERR_FILENO)) return;
  std::optional<std::filesystem::path> path = cache_file(env);
  if (!path) return;
  const std::uint64_t now = now_seconds();

  std::optional<CheckCache> old = read_cache(*path);
  std::optional<std::string> candidate;
  auto old_latest = [&]() -> std::optional<std::string> {
    if (old && !old->latest.empty()) return old->latest;
    return std::nullopt;
  };
  // A time ahead of the clock was written while the clock was wrong; taken
  // as fresh, it would stop the check until that date.
  const bool fresh = old && old->checked_at <= now && now - old->checked_at < kFreshSeconds;
  if (fresh) {
    candidate = old_latest();
  } else {
    // A site `orvel update` would refuse is not asked either, and since
    // nothing was checked, nothing is remembered.
    std::string base = install_base_url();
    if (!check_install_base(base)) return;
    std::optional<std::string> fetched = fetch_latest(std::move(base));
    // A failed check is remembered too, so that an unreachable site costs
    // at most one second a day.
    bool written = write_cache(*path, CheckCache{fetched.value_or(""), now}).ok();
    candidate = fetched && written ? fetched : old_latest();
  }

  if (!candidate || !is_version_text(*candidate) || !is_newer_version(*candidate, kVersion)) return;
  std::string notice = "A new orvel {latest} is available (you have {current}). Run `orvel update`.\n";
  notice = replace_all(notice, "{latest}", *candidate);
  notice = replace_all(notice, "{current}", kVersion);
  // A failed write changes nothing: the command has already succeeded.
  write_stderr(notice);
}

}  // namespace orvel
