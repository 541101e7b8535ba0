#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "src/config/credential.h"

namespace orvel {

/// Where credentials live for one operation: the Secret Service (reached
/// through `secret-tool`) under a service name, or `credentials.json`.
/// Chosen afresh by every operation; never remembered.
struct CredentialBackend {
  enum class Kind { SecretService, File };
  Kind kind = Kind::File;
  std::string service;            // SecretService
  std::filesystem::path path;     // File

  bool operator==(const CredentialBackend&) const = default;
};

/// Why there is no credential to use.
enum class CredentialGap {
  Missing,  // nothing stored under the account
  Locked,   // the Secret Service refused: locked or denied
};

/// A persona slug, or none for the user.
using PersonaSlug = std::optional<std::string_view>;

/// "default" for the user, "persona:<slug>" for a persona.
std::string credential_account(PersonaSlug persona);

/// The Secret Service service name: "orvel", or with ORVEL_HOME set (UTF-8,
/// non-empty) "orvel-local-" and the 64-bit FNV-1a hash of its bytes in 16
/// hex digits, so that separate homes keep separate credentials in one keyring.
std::string secret_service_name();

/// The Secret Service when `secret-tool` runs and answers, else the file.
Result<CredentialBackend> probe_secret_service();

/// A stored credential, or why there is none.
using LoadedCredential = std::variant<Credential, CredentialGap>;

/// The store's locks, taken before a request whose answer will be stored
/// (a token minted or renewed) and held while this lives, so that no wait
/// for another process stands between the service acting and its record
/// here. Taking them reads the slot index: one that cannot be read stops
/// the request before it is sent.
class HeldCredentialStore {
 public:
  static Result<HeldCredentialStore> take();

  /// The credential stored now, read under the locks: what a step decides
  /// from this reading still holds when it stores (another run that renewed
  /// or removed the credential meanwhile is seen here, not overwritten).
  Result<LoadedCredential> load(PersonaSlug persona) const;

  HeldCredentialStore(HeldCredentialStore&&) noexcept;
  HeldCredentialStore& operator=(HeldCredentialStore&&) noexcept;
  ~HeldCredentialStore();

  struct Locks;

 private:
  HeldCredentialStore();
  friend Result<CredentialBackend> store_credential(std::optional<std::string_view>, const Credential&, bool*,
                                                    const HeldCredentialStore*);
  friend Result<std::vector<std::string>> clear_credentials(const HeldCredentialStore*);
  std::unique_ptr<Locks> locks_;
};

/// Stores the credential and records its metadata in the slot index as one
/// step, under the locks of both files, taken before anything is written
/// (or held already in `held`). A change that a kill cut between the two
/// files is mended first: the index follows the credential stored.
/// On failure the previous credential and entry are in force, unless even
/// putting the credential back failed: then `*new_left_stored` (when given)
/// is set, and the new credential is the one stored. A token that
/// `check_token` refuses is the error, and nothing is stored. A failed
/// store into a usable Secret Service is an error, never a reason to fall
/// back to the file.
Result<CredentialBackend> store_credential(PersonaSlug persona, const Credential& credential,
                                           bool* new_left_stored = nullptr,
                                           const HeldCredentialStore* held = nullptr);

/// The stored credential, or why there is none.
Result<LoadedCredential> load_credential(PersonaSlug persona);

/// What another run stored in place of the token a step read before it took
/// the store's locks (`read_before`, none when nothing was stored then), as
/// `stored_now` shows it under them: the credential when it is another
/// token that can still be sent (not blank, not expired); none when it is
/// the same token, when nothing is stored, or when it cannot be used. A
/// renewal or a mint that finds one uses it rather than asking again.
std::optional<Credential> successor_stored_meanwhile(std::optional<std::string_view> read_before,
                                                     const LoadedCredential& stored_now);

/// Sign-out: removes the user's credential and its slot entry as one step
/// (under the store's locks, or those held in `held`). Persona credentials
/// and their entries stay: their slugs, in byte order.
Result<std::vector<std::string>> clear_credentials(const HeldCredentialStore* held = nullptr);

enum class StoreWritability { Writable, Locked };

/// Whether the store takes a write now: in the Secret Service, tried on a
/// "#probe" account; for the file, under the store's locks, by writing
/// both files' replacements beside them and dropping them, so that the
/// files themselves are never touched by the check.
Result<StoreWritability> check_credential_store_writable(PersonaSlug persona);

/// The place, for confirmations: "Linux Secret Service entry <service>" or
/// "file credential store <path> (0600)".
std::string describe_credential_store(const CredentialBackend& backend);

/// What the user is told when there is no credential to use.
std::string missing_credential_error(CredentialGap gap, PersonaSlug persona);

}  // namespace orvel
