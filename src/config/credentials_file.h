#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "lib/base/atomic_file.h"
#include "lib/base/error.h"
#include "src/config/credential.h"

namespace orvel {

/// Credentials by account name ("default", "persona:<slug>"), in byte order.
using CredentialMap = std::map<std::string, Credential>;

/// `credentials.json` in the configuration directory; here a variable counts
/// only when it is set, UTF-8 and non-empty. Fails with "HOME is required to
/// locate the Orvel file credential store".
Result<std::filesystem::path> credentials_file_path();

/// The file's credentials; a missing file, or one that holds only white
/// space, is an empty map. Any other failure to examine it is the read error. Warns on standard error, at every read,
/// when the file is group- or other-accessible.
Result<CredentialMap> read_credentials_file(const std::filesystem::path& path);

/// Replaces the file with `credentials`: the directory is created and made
/// owner-only, the file is written through a temporary file created 0600.
Status write_credentials_file(const std::filesystem::path& path, const CredentialMap& credentials);

/// The file's lock, `credentials.json.lock` beside it, waited for visibly
/// (`lock_waiting`); the directory is created and made owner-only first.
Result<LockFile> lock_credentials_file(const std::filesystem::path& path);

/// Reads, changes and writes the file while holding its lock file, so that
/// two processes storing at once cannot lose each other's entry. `change`
/// returns whether it changed anything; an unchanged map is not written.
Status update_credentials_file(const std::filesystem::path& path,
                               const std::function<Result<bool>(CredentialMap&)>& change);

/// The file's text: pretty JSON, keys in byte order, no final line feed.
std::string credentials_file_text(const CredentialMap& credentials);

/// Tells the user, once per process, that credentials go to the file.
void file_store_notice(const std::filesystem::path& path);

/// Sets the mode bits; a failure is deliberately ignored.
void set_owner_only(const std::filesystem::path& path, mode_t mode);

}  // namespace orvel
