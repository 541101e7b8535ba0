#include "src/config/slot_index.h"

#include <sys/stat.h>

#include <cerrno>

#include "lib/base/atomic_file.h"
#include "lib/base/json/json.h"
#include "lib/base/utf8.h"
#include "src/config/config_dir.h"
#include "src/config/text_file.h"

namespace orvel {

const json::RecordDescriptor<SlotIndexEntry>& json_record(std::type_identity<SlotIndexEntry>) {
  static const auto d = json::RecordDescriptor<SlotIndexEntry>("SlotIndexEntry")
                            .optional("token_id", &SlotIndexEntry::token_id)
                            .optional("token_prefix", &SlotIndexEntry::token_prefix)
                            .defaulted("access_expires_at", &SlotIndexEntry::access_expires_at);
  return d;
}

const json::RecordDescriptor<SlotIndex>& json_record(std::type_identity<SlotIndex>) {
  static const auto d = json::RecordDescriptor<SlotIndex>("SlotIndex").defaulted("slots", &SlotIndex::slots);
  return d;
}

std::string slot_index_text(const SlotIndex& index) { return json::encode_pretty(index); }

Result<SlotIndex> parse_slot_index(std::string_view text) { return json::decode_text<SlotIndex>(text); }

Result<std::filesystem::path> slot_index_path() {
  return locate_config_file("slots.json", NonUtf8::Accept, NonUtf8::Accept, NonUtf8::Skip,
                            "the Orvel slot index");
}

Result<SlotIndex> read_slot_index() {
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, slot_index_path());
  return read_slot_index_at(path);
}

Result<SlotIndex> read_slot_index_at(const std::filesystem::path& path) {
  struct stat st;
  // Only an index that is not there holds nothing; one that cannot be
  // seen must not be taken as empty and then replaced.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return SlotIndex{};
    return Error::last_os_error().context("read slot index " + display_path(path));
  }
  ORVEL_ASSIGN_OR_RETURN(std::string text,
                         read_text_file(path).context("read slot index " + display_path(path)));
  if (trim_white_space(text).empty()) return SlotIndex{};
  return parse_slot_index(text).context("parse slot index " + display_path(path));
}

Result<LockFile> lock_slot_index(const std::filesystem::path& path) {
  ORVEL_TRY(create_parent_dir(path, "slot index dir"));
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  return LockFile::acquire(lock_path, 0600).context("lock slot index " + display_path(lock_path));
}

Result<StagedFile> stage_slot_index(const std::filesystem::path& path, const SlotIndex& index) {
  ORVEL_TRY(create_parent_dir(path, "slot index dir"));
  // Not a secret: an existing file keeps whatever mode the user gave it.
  // Until the credential it describes moves, a signal takes it away with
  // the run: left, it would read as a change cut half-way.
  return StagedFile::write(path, slot_index_text(index), FileMode{0666, false}, StagedFile::OnSignal::Removed)
      .context("write slot index " + display_path(path));
}

}  // namespace orvel
