#pragma once

// What the skill refresh reports, in the one JSON form that both
// `skills refresh-installed --json` and `update` write, and that `update`
// reads back from the freshly installed executable.

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json/json.h"

namespace orvel::skills {

/// One file the refresh rewrote.
struct RefreshRecord {
  /// The skill's name, or the hook's marker text for the hook.
  std::string name;
  std::filesystem::path path;
  /// Always "replaced": the refresh only ever rewrites.
  std::string status;

  friend bool operator==(const RefreshRecord&, const RefreshRecord&) = default;
};

/// The object `refresh-installed --json` prints.
struct RefreshPayload {
  /// In the order of rewriting; empty when nothing was rewritten.
  std::vector<RefreshRecord> refreshed_skills;

  friend bool operator==(const RefreshPayload&, const RefreshPayload&) = default;
};

const json::RecordDescriptor<RefreshRecord>& json_record(std::type_identity<RefreshRecord>);
const json::RecordDescriptor<RefreshPayload>& json_record(std::type_identity<RefreshPayload>);

/// Writes the member `refreshed_skills` into the object `w` has open. A path
/// that is not UTF-8 has no faithful JSON form, and a replaced character
/// would name another file to the reader, so it fails before anything is
/// written.
Status write_refreshed_skills(json::JsonWriter& w, const std::vector<RefreshRecord>& records);

}  // namespace orvel::skills
