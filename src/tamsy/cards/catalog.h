#pragma once

// The program's message catalog: the English texts of the suite, of which
// this program reads the sentences that word the gate's findings. The text
// is compiled in and read once per process, at the first lookup, so that no
// command that prints no finding pays for it.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/tamsy/cards/quorum_records.h"

namespace orvel {

/// Message key to message; the translators' notes are not kept.
using Catalog = std::map<std::string, std::string, std::less<>>;

/// The whole catalog or, for text that does not hold one, the error naming
/// the shipped file, so that a broken build says where it broke. Never a
/// part of the map.
Result<Catalog> load_catalog(std::string_view text);

/// A catalog read at its first lookup and kept for the object's life.
class LazyCatalog {
 public:
  explicit LazyCatalog(std::string_view text) : text_(text) {}

  /// The message under `key` exactly as stored, or `nullptr` when there is
  /// none; the catalog's error when it does not load.
  Result<const std::string*> find(std::string_view key) const;

 private:
  std::string_view text_;
  mutable std::once_flag once_;
  mutable Result<Catalog> catalog_ = Catalog();
};

/// The catalog compiled into the program.
const LazyCatalog& shipped_catalog();

/// The sentence for a finding's rule, matched exactly, from `catalog`.
Result<std::string_view> finding_sentence(const LazyCatalog& catalog, const GateFindingDto& finding);

}  // namespace orvel
