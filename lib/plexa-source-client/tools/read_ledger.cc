/*
 * Compares a read's content hash with the first hash the run's ledger holds for its key, adding it
 * when the key is new, all under the ledger's lock.
 */
#include "lib/plexa-source-client/tools/read_ledger.h"

namespace orvel::source_client {

Expected<void, ToolRefusal> record_read_digest(ReadLedger& ledger, std::string_view source_id,
                                               std::string_view logical_path, std::string_view content_hash,
                                               std::string_view compared) {
  std::string key;
  key.reserve(source_id.size() + 2 + logical_path.size() + compared.size());
  key.append(source_id).push_back('\0');
  key.append(logical_path);
  // Logical paths hold no control character, so no file key is a prefix
  // match for a chunk key.
  if (!compared.empty()) key.append(1, '\0').append(compared);
  const bool same = ledger.with([&](auto& map) {
    // try_emplace keeps the first hash; the result is true when the key is new or its hash is
    // equal.
    auto [it, inserted] = map.try_emplace(std::move(key), content_hash);
    return inserted || it->second == content_hash;
  });
  if (same) return {};
  // The refusal names the path but no source id, and the stored hash is left as it was.
  return make_refusal(plexa::source::SourceErrorCodeV1::source_changed,
                      "the material at this path changed during this run", std::nullopt, std::string(logical_path),
                      RefusalCategory::MaterialChanged);
}

}  // namespace orvel::source_client
