/*
 * Keeps the local map from Tamsy source ids to folders on this machine, stored in the Orvel
 * application data directory, and prints the source commands' tables, details and JSON.
 * load_source_map reads the map without locking. LockedSourceMap::lock creates the directory,
 * takes a lock file beside the map, checks that the directory is writable, and only then reads, so
 * a read-change-save runs under the lock. detect_source_kind checks that a new path is a listable
 * directory and settles its kind. pair_readiness joins each source Tamsy lists with whether its
 * stored root still resolves here, and the renderers all work from those pairs.
 */
#include "src/tamsy/local_sources.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "lib/base/atomic_file.h"
#include "lib/base/json/json.h"
#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/ports/random_source.h"
#include "src/client/response.h"
#include "src/config/config_dir.h"
#include "src/program/table.h"

namespace orvel {

namespace {

using plexa::source::SourceKindV1;
using source_client::FileKind;
using source_client::PathMap;
using source_client::PathMapError;

// A single function-local static file system serves every read, save and lock here; it is built on
// first use.
const source_client::OsFileSystem& os_file_system() {
  static const source_client::OsFileSystem fs;
  return fs;
}

std::string map_file(const std::filesystem::path& dir) {
  return (dir / source_client::kPathMapFileName).string();
}

// Wraps the path-map failure's display text with a context such as "read " followed by the map
// file's path.
Error path_map_error(const PathMapError& e, std::string context) {
  return Error(e.display()).context(std::move(context));
}

Result<PathMap> read_map(const std::filesystem::path& dir) {
  auto map = source_client::load_path_map(os_file_system(), dir);
  if (!map) return path_map_error(map.error(), "read " + map_file(dir));
  return std::move(map).value();
}

Status save_map(const std::filesystem::path& dir, const PathMap& map) {
  // A static random source, built once and handed to every save along with the file system.
  static const source_client::OsRandomSource random;
  auto saved = source_client::save_path_map(os_file_system(), random, dir, map);
  if (!saved) return path_map_error(saved.error(), "write " + map_file(dir));
  return {};
}

}  // namespace

Result<LocalSourceMap> load_source_map() {
  // A failure to find the directory or to read the map is returned as it is, and nothing is
  // locked.
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path dir, config_dir("the Orvel application data directory"));
  ORVEL_ASSIGN_OR_RETURN(PathMap map, read_map(dir));
  return LocalSourceMap{std::move(dir), std::move(map)};
}

Result<LockedSourceMap> LockedSourceMap::lock(const std::filesystem::path& dir) {
  // The directory is needed for the lock file; its failure reads as the
  // save's own would.
  if (Status made = os_file_system().create_dir_all(dir); !made)
    return path_map_error(PathMapError{PathMapError::Io{"prepared", std::move(made).error()}},
                          "write " + map_file(dir));
  // The lock file takes the map file's name plus ".lock" and sits in the same directory.
  const std::filesystem::path lock_path = dir / (std::string(source_client::kPathMapFileName) + ".lock");
  Result<LockFile> lock = LockFile::acquire(lock_path);
  if (!lock) return std::move(lock).error().context("lock " + lock_path.string());
  // An existing lock file opens in a directory that takes no new file.
  if (::access(dir.c_str(), W_OK) != 0)
    return path_map_error(PathMapError{PathMapError::Io{"prepared", Error::last_os_error()}},
                          "write " + map_file(dir));
  // The map is read only after the lock is held, so a save by another holder of the same lock
  // cannot fall between this read and this object's save().
  ORVEL_ASSIGN_OR_RETURN(PathMap map, read_map(dir));
  return LockedSourceMap(dir, std::move(*lock), std::move(map));
}

// Writes the held map back to the locked directory. The lock stays with this object.
Status LockedSourceMap::save() const { return save_map(dir_, map_); }

Result<DetectedSource> detect_source_kind(const source_client::FileSystem& fs, std::string_view path,
                                          cli::SourceAdapterKind choice,
                                          source_client::AdapterPolicy policy) {
  // `shown` is the path as the user typed it, and every error below names it rather than the
  // canonical path.
  const std::string shown(path);
  // A NUL would end the path early in every system call; decided here so
  // that a shorter path is never examined in its place.
  Result<std::filesystem::path> root =
      path.find('\0') != std::string_view::npos ? Result<std::filesystem::path>(Error::os(EINVAL))
                                                : fs.canonicalize(std::filesystem::path(shown));
  // Checks run in order: resolve, read metadata, be a directory, be listable. The first failure
  // ends the call.
  if (!root) return std::move(root).error().context(shown + " does not resolve to a directory");
  Result<source_client::FileMetadata> meta = fs.metadata(*root);
  if (!meta) return std::move(meta).error().context(shown + " cannot be read");
  if (meta->kind != FileKind::Directory)
    return Error(shown + " is not a directory; a source is a directory, vault, or repository");
  // The listing itself is discarded; this only proves the directory can be listed.
  if (auto listed = fs.read_dir(*root); !listed)
    return std::move(listed).error().context(shown + " cannot be listed");

  // The switch covers every choice. Only kAuto looks at the directory's markers; the other choices
  // set the kind directly.
  SourceKindV1 kind = SourceKindV1::directory;
  switch (choice) {
    case cli::SourceAdapterKind::kAuto: kind = find_kind_marker(fs, *root); break;
    case cli::SourceAdapterKind::kDirectory: kind = SourceKindV1::directory; break;
    case cli::SourceAdapterKind::kObsidian: kind = SourceKindV1::obsidian; break;
    case cli::SourceAdapterKind::kGit: kind = SourceKindV1::git; break;
  }
  // The policy is checked against the chosen kind, and only a failure is used. The policy is
  // stored uncompiled.
  if (auto compiled = source_client::compile_adapter_policy(policy, kind); !compiled)
    return Error(compiled.error().display());
  return DetectedSource{std::move(root).value(), std::move(policy), kind};
}

// `.git` is checked before `.obsidian`, so a folder holding both is git. Only directories count as
// markers; an entry that is not a directory, or whose metadata cannot be read, is ignored.
SourceKindV1 find_kind_marker(const source_client::FileSystem& fs, const std::filesystem::path& root) {
  auto is_dir = [&](const char* name) {
    Result<source_client::FileMetadata> meta = fs.metadata(root / name);
    return meta && meta->kind == FileKind::Directory;
  };
  if (is_dir(".git")) return SourceKindV1::git;
  if (is_dir(".obsidian")) return SourceKindV1::obsidian;
  return SourceKindV1::directory;
}

std::string_view readiness_text(LocalReadiness readiness) {
  switch (readiness) {
    case LocalReadiness::kReady: return "ready";
    case LocalReadiness::kRootMissing: return "root missing";
    case LocalReadiness::kNotOnThisMachine: return "not on this machine";
  }
  // Reached only for a value outside the enum, which yields an empty label.
  return "";
}

// A source id missing from the map is not on this machine. A stored root that does not resolve
// counts as root missing. realpath allocates the resolved path, which is freed at once, because
// only success matters. The resolved path is not checked to be a directory.
LocalReadiness local_readiness(const LocalSourceMap& local, std::string_view source_id) {
  auto it = local.map.sources.find(std::string(source_id));
  if (it == local.map.sources.end()) return LocalReadiness::kNotOnThisMachine;
  const std::string& root = it->second.root.native();
  // A NUL would make the system resolve a shorter path than the one stored.
  if (root.find('\0') != std::string::npos) return LocalReadiness::kRootMissing;
  char* resolved = ::realpath(root.c_str(), nullptr);
  if (resolved == nullptr) return LocalReadiness::kRootMissing;
  std::free(resolved);
  return LocalReadiness::kReady;
}

// Sources are taken by value and moved into the pairs, which keep the order Tamsy sent.
std::vector<SourceReadiness> pair_readiness(const LocalSourceMap& local, std::vector<SourceDto> sources) {
  std::vector<SourceReadiness> pairs;
  pairs.reserve(sources.size());
  for (SourceDto& source : sources) {
    const LocalReadiness readiness = local_readiness(local, source.id);
    pairs.push_back({std::move(source), readiness});
  }
  return pairs;
}

std::vector<std::vector<std::string>> source_list_rows(const std::vector<SourceReadiness>& pairs) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(pairs.size());
  // Each row's fields follow the table's column order: ID, NAME, KIND, ATTACHED, LOCAL. The id is
  // shown shortened.
  for (const auto& [source, local] : pairs)
    rows.push_back({std::string(short_source_id(source.id)), source.display_name, source.kind,
                    source.attached ? "yes" : "no", std::string(readiness_text(local))});
  return rows;
}

// Under --json, the reply is printed unchanged and is never decoded; otherwise a body that cannot
// be decoded fails before anything is printed.
Status print_source_added(Output& out, bool json, const ApiResponse& reply) {
  if (json) return print_reply(out, reply);
  ORVEL_ASSIGN_OR_RETURN(SourceDto source, decode_source(reply.body, "payload"));
  return render_source_added(out, source);
}

Status render_source_added(Output& out, const SourceDto& source) {
  return out.write("registered \"" + cut_line(source.display_name) + "\" (" +
                   cut_line(short_source_id(source.id)) + ") as a " + cut_line(source.kind) +
                   " source.\nRun `orvel tamsy connect` to attach it.\n");
}

// The text names the short id, while the JSON outcome carries the full one.
Status print_source_removed(Output& out, bool json, const SourceDto& source) {
  return print_outcome(out, json,
                       "removed \"" + cut_line(source.display_name) + "\" (" + cut_line(short_source_id(source.id)) +
                           ") from your sources. Its files were not touched.",
                       nlohmann::ordered_json{{"status", "removed"}, {"id", source.id}});
}

namespace {

constexpr std::string_view kNoSources =
    "no sources registered yet.\nAdd one with `orvel tamsy source add <path> --name <name>`.\n";
constexpr std::string_view kFolderGone =
    "the folder it was added from is no longer there. Add it again from its new location, or "
    "remove it.";

// Each comparison adds 0 or 1; count_attached below sums its flags the same way.
std::size_t count_ready(const std::vector<SourceReadiness>& pairs, LocalReadiness which) {
  std::size_t n = 0;
  for (const SourceReadiness& p : pairs) n += p.local == which;
  return n;
}

std::size_t count_attached(const std::vector<SourceReadiness>& pairs) {
  std::size_t n = 0;
  for (const SourceReadiness& p : pairs) n += p.source.attached;
  return n;
}

// The table of the list and of the status, then the line for sources whose
// folder is gone (they will not be served).
Status write_source_table(Output& out, const std::vector<SourceReadiness>& pairs) {
  ORVEL_TRY(render_table(out, {"ID", "NAME", "KIND", "ATTACHED", "LOCAL"}, source_list_rows(pairs)));
  // Only kRootMissing counts here; sources absent from the map are not mentioned. For example, 1
  // missing gives "1 source will be skipped: …" and 2 give "2 sources will be skipped: …".
  const std::size_t missing = count_ready(pairs, LocalReadiness::kRootMissing);
  if (missing == 0) return {};
  // "{k} source{s} will be skipped: the folder it was added from …"
  return out.write_line(std::to_string(missing) + (missing == 1 ? " source" : " sources") +
                        " will be skipped: " + std::string(kFolderGone));
}

}  // namespace

Status render_source_list(Output& out, const std::vector<SourceReadiness>& pairs) {
  if (pairs.empty()) return out.write(kNoSources);
  return write_source_table(out, pairs);
}

// Example: 3 sources with 2 ready and none attached print "3 registered, 2 ready to attach, 0
// attached now.", then the table, then the connect hint. The hint appears only when something is
// ready and nothing is attached.
Status render_source_status(Output& out, const std::vector<SourceReadiness>& pairs) {
  if (pairs.empty()) return out.write(kNoSources);
  const std::size_t ready = count_ready(pairs, LocalReadiness::kReady);
  const std::size_t attached = count_attached(pairs);
  ORVEL_TRY(out.write_line(std::to_string(pairs.size()) + " registered, " + std::to_string(ready) +
                           " ready to attach, " + std::to_string(attached) + " attached now."));
  ORVEL_TRY(write_source_table(out, pairs));
  if (ready > 0 && attached == 0) return out.write("Run `orvel tamsy connect` to attach.\n");
  return {};
}

// The "last seen" line appears only when Tamsy sent a last-attached time. The folder-gone sentence
// appears only for kRootMissing.
Status render_source_detail(Output& out, const SourceReadiness& pair) {
  const SourceDto& s = pair.source;
  std::string text = one_line(s.display_name) + " (" + one_line(short_source_id(s.id)) + ")\n";
  text += "  id          " + one_line(s.id) + "\n";
  text += "  kind        " + one_line(s.kind) + "\n";
  text += std::string("  attached    ") + (s.attached ? "yes" : "no") + "\n";
  text += "  local       " + std::string(readiness_text(pair.local)) + "\n";
  text += "  policy      " + one_line(s.adapter_policy) + "\n";
  text += "  registered  " + one_line(s.created_at) + "\n";
  if (s.last_attached_at) text += "  last seen   " + one_line(*s.last_attached_at) + "\n";
  if (pair.local == LocalReadiness::kRootMissing) text += std::string(kFolderGone) + "\n";
  return out.write(text);
}

// `attachable` is true only for kReady, so `ready` equals the number of attachable items in
// `sources`.
nlohmann::ordered_json source_json(const std::vector<SourceReadiness>& pairs) {
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (const auto& [s, local] : pairs) {
    nlohmann::ordered_json item;
    item["id"] = s.id;
    item["display_name"] = s.display_name;
    item["kind"] = s.kind;
    item["adapter_policy"] = s.adapter_policy;
    item["attached"] = s.attached;
    item["local"] = std::string(readiness_text(local));
    item["attachable"] = local == LocalReadiness::kReady;
    sources.push_back(std::move(item));
  }
  nlohmann::ordered_json doc;
  doc["registered"] = pairs.size();
  doc["ready"] = count_ready(pairs, LocalReadiness::kReady);
  doc["attached"] = count_attached(pairs);
  doc["sources"] = std::move(sources);
  return doc;
}

// With --yes, nothing is asked. Without a terminal, the command fails rather than assume an
// answer. A closed input gives the no-answer error. Only "y" or "yes", trimmed and in any case,
// confirms; anything else, including an empty line, cancels.
Status confirm_source_removal(const SourceDto& source, bool yes, const TerminalPort& terminal) {
  if (yes) return {};
  if (!terminal.is_terminal())
    return Error(
        "removing a source needs confirmation, and there is no terminal to ask at. Re-run with "
        "--yes.");
  // The full id: the user may have typed a short one, and the question is
  // the last chance to see which source it picked. Both come from Tamsy and
  // stay on the question's line, so neither can redraw it; the name is
  // bounded too, so that no name pushes the id out of sight.
  ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> answer,
                         terminal.prompt("Remove " + quoted_name(source.display_name) + " (" + one_line(source.id) +
                                         ") from your sources? Its files are never deleted. [y/N] "));
  if (!answer) return no_answer("the question to remove the source");
  const std::string word = ascii_lower(trim_white_space(*answer));
  if (word == "y" || word == "yes") return {};
  return Error("cancelled \u2014 nothing was removed.");
}

// The id is quoted as typed, which may be a short id, so the user sees what matched nothing.
Error source_not_found(std::string_view id) {
  return Error("no source with id \"" + std::string(id) +
               "\". Run `orvel tamsy source list` to see the sources on this account.");
}

}  // namespace orvel
