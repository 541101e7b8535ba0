#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "lib/base/error.h"
#include "lib/base/expected.h"
#include "lib/base/json/record.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "lib/plexa-source-client/ports/file_system.h"
#include "lib/plexa-source-client/ports/random_source.h"

namespace orvel::source_client {

/// One registered source: which folder on this machine it stands for, what
/// kind of source it is, and under which policy it is served.
struct SourceEntry {
  /// Absolute.
  std::filesystem::path root;
  plexa::source::SourceKindV1 kind = plexa::source::SourceKindV1::directory;
  AdapterPolicy policy;

  bool operator==(const SourceEntry&) const = default;
};

/// The machine-local registry of sources, `source-path-map.json`.
struct PathMap {
  /// The only schema this client reads and writes.
  static constexpr std::uint32_t kSchema = 1;

  std::uint32_t schema = kSchema;
  /// By source id, in byte order.
  std::map<std::string, SourceEntry> sources;

  bool operator==(const PathMap&) const = default;
};

/// Why the path map could not be read or saved.
struct PathMapError {
  struct UnsupportedSchema {
    std::uint32_t found = 0;
  };
  /// The JSON reader's or writer's error, with its position when it has one.
  struct Malformed {
    std::string error;
  };
  struct Io {
    /// "read", "prepared", "written" or "committed".
    std::string action;
    Error source;
  };
  struct RelativeRoot {
    std::string source_id;
  };

  std::variant<UnsupportedSchema, Malformed, Io, RelativeRoot> reason;

  std::string display() const;
};

inline constexpr std::string_view kPathMapFileName = "source-path-map.json";
/// A larger file is judged by this many first bytes, which in practice makes
/// it incomplete JSON.
inline constexpr std::uint64_t kMaxPathMapBytes = 4 << 20;

/// The map in `dir`; an empty map at the current schema when there is no
/// file (nothing is created).
Expected<PathMap, PathMapError> load_path_map(const FileSystem& fs, const std::filesystem::path& dir);

/// The map from the file's bytes: the JSON, the schema and the roots checked.
Expected<PathMap, PathMapError> parse_path_map(std::string_view bytes);

/// The written form: pretty JSON, every key always present, no final line feed.
Expected<std::string, PathMapError> serialize_path_map(const PathMap& map);

/// Replaces the map in `dir` atomically: the bytes go to a hidden temporary
/// file beside it, flushed to disk, then renamed over it. A failed rename
/// leaves no temporary file. A link at the map's name is followed and its
/// target replaced. A map larger than `kMaxPathMapBytes` is never written
/// (`Io` with "written"): it could not be read back.
Expected<void, PathMapError> save_path_map(const FileSystem& fs, const RandomSource& random,
                                           const std::filesystem::path& dir, const PathMap& map);

/// Takes the entry of `source_id` out of the map, if it is registered.
std::optional<SourceEntry> remove_path_map_source(PathMap& map, std::string_view source_id);

const json::RecordDescriptor<AdapterPolicy>& json_record(std::type_identity<AdapterPolicy>);
const json::RecordDescriptor<SourceEntry>& json_record(std::type_identity<SourceEntry>);
const json::RecordDescriptor<PathMap>& json_record(std::type_identity<PathMap>);

}  // namespace orvel::source_client
