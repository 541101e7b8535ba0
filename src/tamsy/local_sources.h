#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/atomic_file.h"
#include "lib/base/error.h"
#include "lib/plexa-source-client/admission/path_map.h"
#include "src/cli/value_sets.h"
#include "src/client/response.h"
#include "src/program/output.h"
#include "src/sys/terminal.h"
#include "src/tamsy/source_records.h"

namespace orvel {

/// This machine's path map with the configuration directory it came from,
/// so that a command can write back where it read.
struct LocalSourceMap {
  std::filesystem::path dir;
  source_client::PathMap map;
};

/// The map of the configuration directory; an empty one when it has no file.
Result<LocalSourceMap> load_source_map();

/// The map read again under its lock file, which is held while this lives:
/// a change saved through it cannot lose another command's. The lock is
/// waited for visibly (`lock_waiting`).
class LockedSourceMap {
 public:
  /// Creates the directory (as saving would), takes the lock and reads the
  /// map. A directory the program cannot write to fails here, before
  /// anything depends on a later save.
  static Result<LockedSourceMap> lock(const std::filesystem::path& dir);

  source_client::PathMap& map() { return map_; }
  /// Writes the map back.
  Status save() const;

 private:
  LockedSourceMap(std::filesystem::path dir, LockFile lock, source_client::PathMap map)
      : dir_(std::move(dir)), lock_(std::move(lock)), map_(std::move(map)) {}
  std::filesystem::path dir_;
  LockFile lock_;
  source_client::PathMap map_;
};

/// A folder that `source add` accepted.
struct DetectedSource {
  /// Absolute, links and dot components resolved.
  std::filesystem::path root;
  source_client::AdapterPolicy policy;
  plexa::source::SourceKindV1 kind = plexa::source::SourceKindV1::directory;
};

/// Checks that `path` is a directory that can be listed, decides its kind
/// (from its markers when `choice` is auto) and proves `policy` compiles.
/// Errors name the path as typed.
Result<DetectedSource> detect_source_kind(const source_client::FileSystem& fs, std::string_view path,
                                          cli::SourceAdapterKind choice,
                                          source_client::AdapterPolicy policy);

/// git for a ".git" directory, else obsidian for an ".obsidian" directory,
/// else directory. A ".git" file (a linked worktree) is no marker.
plexa::source::SourceKindV1 find_kind_marker(const source_client::FileSystem& fs,
                                             const std::filesystem::path& root);

/// Whether this machine can serve an account source.
enum class LocalReadiness { kReady, kRootMissing, kNotOnThisMachine };

std::string_view readiness_text(LocalReadiness readiness);
LocalReadiness local_readiness(const LocalSourceMap& local, std::string_view source_id);

/// An account source with its readiness on this machine.
struct SourceReadiness {
  SourceDto source;
  LocalReadiness local = LocalReadiness::kNotOnThisMachine;
};

std::vector<SourceReadiness> pair_readiness(const LocalSourceMap& local, std::vector<SourceDto> sources);

std::vector<std::vector<std::string>> source_list_rows(const std::vector<SourceReadiness>& pairs);

/// The reply of a registration: as JSON, or the registered line.
Status print_source_added(Output& out, bool json, const ApiResponse& reply);
Status render_source_added(Output& out, const SourceDto& source);
/// The end of a removal: "removed …" as a line, or with `--json` the record
/// {"status": "removed", "id": …} (`print_outcome`).
Status print_source_removed(Output& out, bool json, const SourceDto& source);
Status render_source_list(Output& out, const std::vector<SourceReadiness>& pairs);
Status render_source_status(Output& out, const std::vector<SourceReadiness>& pairs);
Status render_source_detail(Output& out, const SourceReadiness& pair);
/// The document of `tamsy status --json`.
nlohmann::ordered_json source_json(const std::vector<SourceReadiness>& pairs);

/// Goes ahead with `yes`; otherwise asks at the terminal, naming the source's
/// full id, and goes ahead only on y or yes.
Status confirm_source_removal(const SourceDto& source, bool yes, const TerminalPort& terminal);

/// Tamsy answered 404 for the id the user typed.
Error source_not_found(std::string_view id);

}  // namespace orvel
