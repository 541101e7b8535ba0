#include "lib/plexa-source-client/admission/path_map.h"

#include <cerrno>

#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "lib/plexa-protocol/source/codec.h"

namespace orvel::source_client {
namespace {

PathMapError io(std::string action, Error source) {
  return PathMapError{PathMapError::Io{std::move(action), std::move(source)}};
}

std::optional<PathMapError> relative_root(const PathMap& map) {
  for (const auto& [id, entry] : map.sources) {
    if (!entry.root.native().starts_with('/')) return PathMapError{PathMapError::RelativeRoot{id}};
  }
  return std::nullopt;
}

}  // namespace

const json::RecordDescriptor<AdapterPolicy>& json_record(std::type_identity<AdapterPolicy>) {
  static const auto d = json::RecordDescriptor<AdapterPolicy>("AdapterPolicy")
                            .defaulted("include", &AdapterPolicy::include)
                            .defaulted("exclude", &AdapterPolicy::exclude)
                            .defaulted("respect_gitignore", &AdapterPolicy::respect_gitignore);
  return d;
}

const json::RecordDescriptor<SourceEntry>& json_record(std::type_identity<SourceEntry>) {
  static const auto d = json::RecordDescriptor<SourceEntry>("SourceEntry")
                            .required("root", &SourceEntry::root)
                            .required("kind", &SourceEntry::kind)
                            .defaulted("policy", &SourceEntry::policy);
  return d;
}

const json::RecordDescriptor<PathMap>& json_record(std::type_identity<PathMap>) {
  static const auto d = json::RecordDescriptor<PathMap>("PathMap")
                            .defaulted("schema", &PathMap::schema)
                            .defaulted("sources", &PathMap::sources);
  return d;
}

std::string PathMapError::display() const {
  if (const auto* e = std::get_if<UnsupportedSchema>(&reason)) {
    return "the path map is at schema " + std::to_string(e->found) + ", and this client reads 1";
  }
  if (const auto* e = std::get_if<Malformed>(&reason)) return "the path map is not valid JSON: " + e->error;
  if (const auto* e = std::get_if<Io>(&reason)) {
    return "the path map could not be " + e->action + ": " + e->source.message();
  }
  const auto& e = std::get<RelativeRoot>(reason);
  return "source " + e.source_id + " has a relative root; a registered root must be absolute";
}

Expected<PathMap, PathMapError> parse_path_map(std::string_view bytes) {
  Result<PathMap> map = json::decode_text<PathMap>(bytes);
  if (!map) return PathMapError{PathMapError::Malformed{map.error().message()}};
  // A file of another schema is refused before any entry is used, so an
  // older client never acts on, or rewrites, a newer file.
  if (map->schema != PathMap::kSchema) return PathMapError{PathMapError::UnsupportedSchema{map->schema}};
  if (auto e = relative_root(*map)) return std::move(*e);
  return std::move(map).value();
}

Expected<PathMap, PathMapError> load_path_map(const FileSystem& fs, const std::filesystem::path& dir) {
  Result<LimitedRead> read = fs.read_limited(dir / kPathMapFileName, kMaxPathMapBytes);
  if (!read) {
    if (read.error().os_code() == ENOENT) return PathMap{};
    return io("read", std::move(read).error());
  }
  return parse_path_map(read->bytes);
}

Expected<std::string, PathMapError> serialize_path_map(const PathMap& map) {
  for (const auto& [id, entry] : map.sources) {
    // The writer would put U+FFFD in its place and register another folder.
    if (!is_valid_utf8(entry.root.native())) {
      return PathMapError{PathMapError::Malformed{"path contains invalid UTF-8 characters"}};
    }
  }
  return json::encode_pretty(map);
}

Expected<void, PathMapError> save_path_map(const FileSystem& fs, const RandomSource& random,
                                           const std::filesystem::path& dir, const PathMap& map) {
  if (auto e = relative_root(map)) return std::move(*e);
  Expected<std::string, PathMapError> bytes = serialize_path_map(map);
  if (!bytes) return std::move(bytes).error();
  // A larger file would be read back cut at the bound, as invalid JSON:
  // every later command would fail on the map this one wrote.
  if (bytes->size() > kMaxPathMapBytes) {
    return io("written", Error("it would hold " + std::to_string(bytes->size()) + " bytes, more than the " +
                               std::to_string(kMaxPathMapBytes) + " a map may hold"));
  }
  if (Status s = fs.create_dir_all(dir); !s) return io("prepared", std::move(s).error());
  std::filesystem::path target = dir / kPathMapFileName;
  // A map kept elsewhere through a link (a dotfile repository) is replaced
  // at its target, as the configuration is: replacing the link would leave
  // the target stale.
  if (Result<FileMetadata> meta = fs.symlink_metadata(target); meta && meta->kind == FileKind::Symlink) {
    if (Result<std::filesystem::path> resolved = fs.canonicalize(target)) target = std::move(*resolved);
  }
  const std::filesystem::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + random.random_hex(8));
  if (Status s = fs.write_file(temp, *bytes); !s) {
    (void)fs.remove_file(temp);
    return io("written", std::move(s).error());
  }
  if (Status s = fs.rename(temp, target); !s) {
    (void)fs.remove_file(temp);
    return io("committed", std::move(s).error());
  }
  return {};
}

std::optional<SourceEntry> remove_path_map_source(PathMap& map, std::string_view source_id) {
  auto it = map.sources.find(std::string(source_id));
  if (it == map.sources.end()) return std::nullopt;
  SourceEntry entry = std::move(it->second);
  map.sources.erase(it);
  return entry;
}

}  // namespace orvel::source_client
