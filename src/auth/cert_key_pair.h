#pragma once

// The Ed25519 key pair Git uses for the code-review host and the
// certificates the auth host issues for it: what `auth git-cert` sets up
// and the hidden SSH wrapper uses for every certified connection.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/client/git_cert.h"

namespace orvel {

/// A certificate for `public_key`: for the client's own identity, or for the
/// persona `persona` once the operator guard allows acting on it.
boost::asio::awaitable<Result<IssuedGitCert>> issue_git_cert(const ApiClient& client,
                                                            std::string public_key,
                                                            std::optional<std::string> persona);

/// The public key of the pair at `key_path`, generating the pair first when
/// the key or its ".pub" is missing. Never replaces a file.
Result<std::string> ensure_git_cert_keypair(const std::filesystem::path& key_path);

/// The public key of the existing pair at `key_path`; never creates one.
Result<std::string> load_git_cert_keypair(const std::filesystem::path& key_path);

/// `path` followed by ".pub": appended, so "key.pem" gives "key.pem.pub".
std::filesystem::path public_key_path(const std::filesystem::path& path);

/// `key_path` followed by "-cert.pub": where `auth git-cert` keeps the
/// certificate, named as `ssh` names a key's certificate.
std::filesystem::path certificate_path(const std::filesystem::path& key_path);

/// The file's text trimmed at both ends; a FIFO, a device or a file past
/// 16 MiB there is refused at once.
Result<std::string> read_key_file(const std::filesystem::path& path);

/// Writes `text` trimmed, plus one newline, readable by the owner alone from
/// the first byte on. A symbolic link at `path` is refused, never written
/// through; one swapped in after that look is replaced, not followed.
Status write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace orvel
