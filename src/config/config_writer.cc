/*
 * Takes a plaintext `token` out of the configuration file in two phases. `prepare` reads and
 * parses the file, splices out the token line and stages the result beside the target, and it
 * decides whether the file will be replaced or deleted. `apply` then commits the staged text or
 * unlinks the path. All reading, parsing and writing failures therefore surface in `prepare`,
 * before any change is made.
 */
#include "src/config/config_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "lib/base/utf8.h"
#include "src/config/stored_config.h"
#include "src/config/text_file.h"
#include "src/config/toml_edit.h"

namespace orvel {

namespace {

// What is left holds no setting: a byte order mark alone is no file worth
// keeping either.
bool holds_nothing(std::string_view text) {
  // For example, a BOM followed by " \n" holds nothing, because the three BOM bytes are dropped
  // before white space is trimmed.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return trim_white_space(text).empty();
}

}  // namespace

Result<PlaintextTokenRemoval> PlaintextTokenRemoval::prepare(const std::filesystem::path& path) {
  PlaintextTokenRemoval removal;
  removal.path_ = path;
  struct stat st;
  // `stat` follows links, so a missing file, or a link to nothing, leaves the outcome `kNothing`
  // and stages nothing.
  if (::stat(path.c_str(), &st) != 0) return removal;
  // The record and the splice read the same text, the final target's.
  ORVEL_ASSIGN_OR_RETURN(std::string text, read_text_file(path).context("read config " + display_path(path)));
  ORVEL_ASSIGN_OR_RETURN(StoredConfig config,
                         parse_stored_config(text).context("parse config " + display_path(path)));
  // An absent or blank token also needs nothing, and no staged file is written.
  if (!config.token || trim_white_space(*config.token).empty()) return removal;
  ORVEL_ASSIGN_OR_RETURN(std::string edited, toml_remove_root_key(text, "token").context(
                                                 "remove token from config " + display_path(path)));
  struct stat own;
  // `lstat` does not follow links, so this tells whether the path itself is a link.
  const bool linked = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  const bool empty = holds_nothing(edited);
  // Deletion happens only when nothing is left and the path is not a link. A link whose target
  // would be empty is replaced with empty text instead.
  removal.outcome_ = empty && !linked ? Outcome::kRemove : Outcome::kReplace;
  // Even a deletion stages a file, with empty contents, so that a folder refusing new files fails
  // here rather than in `apply`.
  ORVEL_ASSIGN_OR_RETURN(StagedFile staged,
                         StagedFile::write(path, empty ? std::string_view() : std::string_view(edited),
                                           FileMode{0666, false})
                             .context("write config " + display_path(path)));
  removal.staged_.emplace(std::move(staged));
  return removal;
}

// Must follow a successful `prepare`, whose outcome chooses the step taken.
Status PlaintextTokenRemoval::apply() {
  switch (outcome_) {
    case Outcome::kNothing:
      return {};
    case Outcome::kReplace:
      return staged_->commit().context("write config " + display_path(path_));
    case Outcome::kRemove:
      // Removes the path itself, which is never a link here, since links are kept by `prepare`.
      if (::unlink(path_.c_str()) != 0)
        return Error::last_os_error().context("remove config " + display_path(path_));
      // The staged empty file is dropped only after a successful unlink.
      staged_.reset();
      return {};
  }
  // Reached only if `outcome_` held a value outside the enum.
  return {};
}

}  // namespace orvel
