#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/base/atomic_file.h"
#include "lib/base/error.h"

namespace orvel {

/// What the store knows of a stored credential without its secret.
struct SlotIndexEntry {
  std::optional<std::string> token_id;
  std::optional<std::string> token_prefix;
  std::uint64_t access_expires_at = 0;

  bool operator==(const SlotIndexEntry&) const = default;
};

/// `slots.json`: one entry per account whose credential was stored. It never
/// holds a secret and is not restricted to its owner.
struct SlotIndex {
  std::map<std::string, SlotIndexEntry> slots;

  bool operator==(const SlotIndex&) const = default;
};

namespace json {
template <class T>
class RecordDescriptor;
}
const json::RecordDescriptor<SlotIndexEntry>& json_record(std::type_identity<SlotIndexEntry>);
const json::RecordDescriptor<SlotIndex>& json_record(std::type_identity<SlotIndex>);

/// `slots.json` in the configuration directory (`HOME` must be UTF-8 here,
/// the other two variables need not). Fails with "HOME is required to locate
/// the Orvel slot index".
Result<std::filesystem::path> slot_index_path();

/// The index; a file that is not there or holds only white space is empty.
Result<SlotIndex> read_slot_index();
/// The same at `path`, for a caller that holds the index's lock.
Result<SlotIndex> read_slot_index_at(const std::filesystem::path& path);

/// The index's lock, `slots.json.lock` beside it, waited for visibly
/// (`lock_waiting`); the directory is created first.
Result<LockFile> lock_slot_index(const std::filesystem::path& path);

/// The replacement of the file at `path`, written beside it and put in
/// place by its `commit`; a new file gets 0666 reduced by the umask, an
/// existing one keeps its mode. A signal that ends the run removes it
/// until its `leave_on_signal`.
Result<StagedFile> stage_slot_index(const std::filesystem::path& path, const SlotIndex& index);

/// The file's text: pretty JSON, no final line feed.
std::string slot_index_text(const SlotIndex& index);

/// Decodes the file's text (object or positional form).
Result<SlotIndex> parse_slot_index(std::string_view text);

}  // namespace orvel
