#pragma once

#include <filesystem>
#include <optional>

#include "lib/base/atomic_file.h"
#include "lib/base/error.h"

namespace orvel {

/// A non-blank plaintext `token` taken out of the configuration file in two
/// steps, so that a command storing a new credential learns before it stores
/// anything whether the old token can go: `prepare` reads the file and writes
/// what is left of it beside its final target, `apply` puts that in place.
class PlaintextTokenRemoval {
 public:
  /// Reads the file at `path`, through any links, and splices the token's
  /// line out (`toml_remove_root_key`): comments, the order, keys this
  /// program does not read and every other byte stay, and so does the mode.
  /// A missing file, and one whose `token` is absent or blank, need nothing.
  /// Nothing changes yet. Fails with "read config <path>", "parse config
  /// <path>", "remove token from config <path>" (the token written in a way
  /// the splice does not take out whole) or "write config <path>" (the
  /// cause names the folder that refused the new file).
  static Result<PlaintextTokenRemoval> prepare(const std::filesystem::path& path);

  /// Puts the edited file in place. When nothing but white space (or a
  /// byte order mark) is left, a file at the path itself is removed, while
  /// a file reached through links is left empty, so that the links and the
  /// file they lead to stay where the user keeps them. Fails with "remove
  /// config <path>" or "write config <path>".
  Status apply();

 private:
  enum class Outcome { kNothing, kReplace, kRemove };
  PlaintextTokenRemoval() = default;

  std::filesystem::path path_;
  Outcome outcome_ = Outcome::kNothing;
  // The edited text beside the file; for a removal, an empty one, which
  // shows that the folder takes a change.
  std::optional<StagedFile> staged_;
};

}  // namespace orvel
