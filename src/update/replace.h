#pragma once

// Putting a verified release in place of the running executable so that any
// failure leaves a working program under its name.

#include <filesystem>
#include <string_view>

#include "lib/base/error.h"

namespace orvel {

/// Stages `bytes` (already verified) beside `executable`, keeps the old
/// program as a backup, renames the new one over it and runs it with
/// "--version"; when that does not print `expected_version`, the old program
/// is put back. On success no staged file or backup remains.
Status replace_current_executable(const std::filesystem::path& executable, std::string_view bytes,
                                  std::string_view expected_version);

/// The error of a failed link or rename: a reinstall hint when permission
/// was denied, else "replace <executable>" over `error`.
Error permission_denied_error(Error error, const std::filesystem::path& executable);

}  // namespace orvel
