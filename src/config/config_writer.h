#pragma once

#include <filesystem>

#include "lib/base/error.h"

namespace orvel {

/// Takes a non-blank plaintext `token` out of the configuration file at
/// `path` by splicing its line out (`toml_remove_root_key`): comments, the
/// order, keys this program does not read and every other byte stay, and so
/// does the file's mode. A file left with nothing but white space is removed
/// rather than kept empty. A missing file, and one whose `token` is absent or
/// blank, are left as they are. Fails with "read config <path>", "parse
/// config <path>", "remove token from config <path>" (the token written in a
/// way the splice does not take out whole), "remove config <path>" or "write
/// config <path>".
Status remove_plaintext_token(const std::filesystem::path& path);

}  // namespace orvel
