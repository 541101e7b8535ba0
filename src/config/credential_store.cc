#include "src/config/credential_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "lib/base/atomic_file.h"
#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/config/credentials_file.h"
#include "src/config/slot_index.h"
#include "src/config/text_file.h"
#include "src/sys/env.h"

namespace orvel {
namespace {

constexpr std::string_view kLabel = "Orvel CLI credentials";
constexpr std::string_view kProbeSecret = "orvel-write-probe";
constexpr std::string_view kPersonaPrefix = "persona:";

ProcessRequest secret_tool(std::vector<std::string> args) {
  ProcessRequest proc;
  proc.argv.push_back("secret-tool");
  for (auto& a : args) proc.argv.push_back(std::move(a));
  proc.stdin_mode = StdinMode::Null;
  proc.stdout_mode = OutputMode::Capture;
  proc.stderr_mode = OutputMode::Capture;
  return proc;
}

std::vector<std::string> item_attributes(std::string_view account, std::string_view service) {
  return {"application", "orvel", "account", std::string(account), "service", std::string(service)};
}

// A helper ended by a signal did an unknown part of its work: it neither
// refused (a locked store) nor answered (nothing found).
Error ended_by_signal(const ProcessOutput& out, std::string_view verb) {
  return Error("secret-tool " + std::string(verb) + " was ended by " + out.ending() + " before it answered");
}

Result<std::variant<std::string, CredentialGap>> secret_service_lookup(std::string_view service,
                                                                      std::string_view account);

// What the keyring holds under `account` decides how a helper ended by a
// signal left it: `wanted` (none: nothing) there, or an error that says the
// helper's end and what is there instead.
Status read_back(const ProcessOutput& out, std::string_view verb, std::string_view service,
                 std::string_view account, const std::optional<std::string_view>& wanted) {
  Result<std::variant<std::string, CredentialGap>> now = secret_service_lookup(service, account);
  if (!now)
    return std::move(now).error().context(ended_by_signal(out, verb).message() +
                                          "; what the keyring now holds is unknown");
  const std::string* held = std::get_if<std::string>(&*now);
  if (wanted ? (held != nullptr && *held == *wanted) : held == nullptr) return {};
  return Error(ended_by_signal(out, verb).message() +
               (wanted ? "; the keyring does not hold the new item" : "; the keyring still holds the item"));
}

// The secret goes to the child's standard input only: an argument would be
// visible to every user of the machine in the process list. `*ended` is set
// when the helper was ended by a signal and left the secret unstored.
Status secret_service_store(std::string_view service, std::string_view account, std::string_view secret,
                            bool* ended = nullptr) {
  std::vector<std::string> args = {"store", "--label", std::string(kLabel)};
  for (auto& a : item_attributes(account, service)) args.push_back(std::move(a));
  ProcessRequest proc = secret_tool(std::move(args));
  proc.stdin_mode = StdinMode::Bytes;
  proc.stdin_bytes = std::string(secret);
  proc.stdout_mode = OutputMode::Null;
  ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_process(proc).context("run secret-tool store"));
  if (out.signal) {
    // It may have stored the secret before it was ended.
    Status stored = read_back(out, "store", service, account, secret);
    if (!stored && ended) *ended = true;
    return std::move(stored).context("store credentials in Linux Secret Service failed");
  }
  // The store's reason (a locked collection) is what the user can act on.
  if (!out.success())
    return Error::quoting("secret-tool store failed (" + out.ending() + ")", out.err)
        .context("store credentials in Linux Secret Service failed");
  return {};
}

Status secret_service_clear(std::string_view service, std::string_view account) {
  ProcessRequest clear = secret_tool({"clear"});
  for (auto& a : item_attributes(account, service)) clear.argv.push_back(std::move(a));
  ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_process(clear).context("run secret-tool clear"));
  if (out.signal)
    return read_back(out, "clear", service, account, std::nullopt)
        .context("clear credentials in Linux Secret Service failed");
  // Clearing an item that is not there exits quietly; a refusal that says
  // why (a locked keyring) must not pass for a successful sign-out.
  if (!out.success() && !trim_white_space(out.err).empty()) {
    return Error::quoting("secret-tool clear failed (" + out.ending() + ")", out.err)
        .context("clear credentials in Linux Secret Service failed");
  }
  return {};
}

Result<std::string> decode_keyring_secret(std::string bytes, std::string_view what) {
  if (auto bad = utf8_error(bytes)) {
    return Error(bad->message()).context("decode " + std::string(what));
  }
  while (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return bytes;
}

// The secret stored under `account`, none when nothing is, or why it cannot be read.
Result<std::variant<std::string, CredentialGap>> secret_service_lookup(std::string_view service,
                                                                      std::string_view account) {
  ProcessRequest lookup = secret_tool({"lookup"});
  for (auto& a : item_attributes(account, service)) lookup.argv.push_back(std::move(a));
  ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_process(lookup).context("run secret-tool lookup"));
  using Found = std::variant<std::string, CredentialGap>;
  if (out.signal) return ended_by_signal(out, "lookup").context("read credentials from Linux Secret Service failed");
  if (!out.success()) return Found(out.err.empty() ? CredentialGap::Missing : CredentialGap::Locked);
  ORVEL_ASSIGN_OR_RETURN(std::string secret, decode_keyring_secret(std::move(out.out), "Secret Service credential"));
  return Found(std::move(secret));
}

Result<std::filesystem::path> file_path() { return credentials_file_path(); }

}  // namespace

// The credential file and the slot index, locked together, in this order
// by every writer, before anything is written: what one store writes, a
// concurrent sign-out cannot split.
struct HeldCredentialStore::Locks {
  std::filesystem::path credentials_path;
  std::filesystem::path slots_path;
  LockFile credentials_lock;
  LockFile slots_lock;
};

namespace {

using LockedStore = HeldCredentialStore::Locks;

Result<LockedStore> lock_store() {
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path credentials_path, file_path());
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path slots_path, slot_index_path());
  ORVEL_ASSIGN_OR_RETURN(LockFile credentials_lock, lock_credentials_file(credentials_path));
  ORVEL_ASSIGN_OR_RETURN(LockFile slots_lock, lock_slot_index(slots_path));
  // An index that cannot be read stops the change before anything is
  // written (or asked of a service): rewriting it would lose every other
  // account's entry. It is read again when the change is made.
  ORVEL_TRY(read_slot_index_at(slots_path));
  return LockedStore{std::move(credentials_path), std::move(slots_path), std::move(credentials_lock),
                     std::move(slots_lock)};
}

// What puts the account's previous credential back.
using Restore = std::function<Status()>;

// Writes `next` (none: removes the credential) under `account` in the
// backend, and returns how to undo it.
Result<Restore> write_account(const CredentialBackend& backend, const LockedStore& store,
                              const std::string& account, const std::optional<Credential>& next) {
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    ORVEL_ASSIGN_OR_RETURN(auto before, secret_service_lookup(backend.service, account));
    if (std::get_if<CredentialGap>(&before) && std::get<CredentialGap>(before) == CredentialGap::Locked)
      return Error(missing_credential_error(CredentialGap::Locked, std::nullopt));
    if (next) {
      ORVEL_TRY(secret_service_store(backend.service, account, serialize_credential(*next)));
    } else {
      ORVEL_TRY(secret_service_clear(backend.service, account));
    }
    return Restore([service = backend.service, account, before]() -> Status {
      if (const std::string* secret = std::get_if<std::string>(&before))
        return secret_service_store(service, account, *secret);
      return secret_service_clear(service, account);
    });
  }
  if (next) file_store_notice(store.credentials_path);
  ORVEL_ASSIGN_OR_RETURN(CredentialMap before, read_credentials_file(store.credentials_path));
  CredentialMap after = before;
  if (next) {
    after[account] = *next;
  } else {
    after.erase(account);
  }
  if (after != before) ORVEL_TRY(write_credentials_file(store.credentials_path, after));
  return Restore([path = store.credentials_path, before]() -> Status {
    return write_credentials_file(path, before);
  });
}

SlotIndexEntry entry_of(const Credential& credential) {
  return SlotIndexEntry{credential.token_id, credential.token_prefix, credential.access_expires_at};
}

// The credential stored under `account` as the index would describe it:
// none when nothing is stored; unknown (an error) when the store cannot be
// read.
Result<std::optional<SlotIndexEntry>> stored_entry(const CredentialBackend& backend, const LockedStore& store,
                                                   const std::string& account) {
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    ORVEL_ASSIGN_OR_RETURN(auto found, secret_service_lookup(backend.service, account));
    if (const auto* gap = std::get_if<CredentialGap>(&found)) {
      if (*gap == CredentialGap::Locked) return Error(missing_credential_error(*gap, std::nullopt));
      return std::optional<SlotIndexEntry>();
    }
    ORVEL_ASSIGN_OR_RETURN(Credential credential, parse_credential(std::get<std::string>(found)));
    return std::optional<SlotIndexEntry>(entry_of(credential));
  }
  ORVEL_ASSIGN_OR_RETURN(CredentialMap credentials, read_credentials_file(store.credentials_path));
  auto it = credentials.find(account);
  if (it == credentials.end()) return std::optional<SlotIndexEntry>();
  return std::optional<SlotIndexEntry>(entry_of(it->second));
}

// A change cut by a kill between the credential's rename and the index's
// leaves the index it meant to write beside the index, the credential
// ahead of it. Indexes are staged only under the index's lock, so under it
// every staged one is such a leftover, whatever process made it: the
// accounts on which it differs from `index` get the entry of the credential
// actually stored, and the leftover goes.
Result<SlotIndex> mend_cut_change(const CredentialBackend& backend, const LockedStore& store, SlotIndex index) {
  namespace fs = std::filesystem;
  const fs::path dir = store.slots_path.parent_path();
  const std::string prefix = "." + store.slots_path.filename().string() + ".tmp-";
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with(prefix)) leftovers.push_back(it->path());
  for (const fs::path& leftover : leftovers) {
    // One cut while it was written was cut before the credential moved.
    Result<std::string> text = read_text_file(leftover);
    Result<SlotIndex> meant = text ? parse_slot_index(*text) : Result<SlotIndex>(Error("unread"));
    if (meant) {
      std::set<std::string> accounts;
      for (const auto& [account, entry] : meant->slots)
        if (auto at = index.slots.find(account); at == index.slots.end() || at->second != entry) accounts.insert(account);
      for (const auto& [account, entry] : index.slots)
        if (!meant->slots.contains(account)) accounts.insert(account);
      for (const std::string& account : accounts) {
        ORVEL_ASSIGN_OR_RETURN(std::optional<SlotIndexEntry> stored, stored_entry(backend, store, account));
        if (stored) {
          index.slots[account] = std::move(*stored);
        } else {
          index.slots.erase(account);
        }
      }
    }
    fs::remove(leftover, ec);
  }
  return index;
}

// Puts `next` (none: no credential) under `account`, and its entry in the
// slot index, as one step: a failure leaves the previous credential and
// entry in force, or puts the credential back. Only when even that fails
// is `*new_left_stored` set: the new credential is then what is stored.
Status change_account(const CredentialBackend& backend, const LockedStore& store, const std::string& account,
                      const std::optional<Credential>& next, bool* new_left_stored) {
  ORVEL_ASSIGN_OR_RETURN(SlotIndex on_disk, read_slot_index_at(store.slots_path));
  ORVEL_ASSIGN_OR_RETURN(SlotIndex index, mend_cut_change(backend, store, on_disk));
  if (next) {
    index.slots[account] = entry_of(*next);
  } else {
    index.slots.erase(account);
  }
  // Written beside the index first, so that a full disk or a folder that
  // refuses it stops the change before the credential moves.
  std::optional<StagedFile> staged;
  if (index != on_disk) {
    ORVEL_ASSIGN_OR_RETURN(StagedFile written, stage_slot_index(store.slots_path, index));
    staged.emplace(std::move(written));
  }
  ORVEL_ASSIGN_OR_RETURN(Restore restore, write_account(backend, store, account, next));
  if (!staged) return {};
  // The credential has moved: cut from here, the staged index is what
  // tells the next writer so (`mend_cut_change`).
  staged->leave_on_signal();
  Status placed = staged->commit();
  if (placed) return {};
  Error failed = std::move(placed).error().context("write slot index " + display_path(store.slots_path));
  if (Status back = restore(); !back) {
    if (new_left_stored) *new_left_stored = true;
    return std::move(failed).context(
        "the credential of " + account + " changed, but its slot entry did not and the previous credential "
        "could not be put back: " + back.error().message());
  }
  return failed;
}

}  // namespace

std::string credential_account(PersonaSlug persona) {
  return persona ? std::string(kPersonaPrefix) + std::string(*persona) : std::string("default");
}

std::string secret_service_name() {
  std::optional<std::string> home = os_env().var_non_empty("ORVEL_HOME");
  if (!home || !is_valid_utf8(*home)) return "orvel";
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : *home) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, hash);
  return std::string("orvel-local-") + buf;
}

Result<CredentialBackend> probe_secret_service() {
  ProcessRequest presence = secret_tool({"-h"});
  presence.stdout_mode = OutputMode::Null;
  presence.stderr_mode = OutputMode::Null;
  if (run_process(presence)) {
    std::string service = secret_service_name();
    // The probe account is never stored: "nothing found" (exit 1, silent)
    // means a reachable service; a message means none is reachable.
    Result<ProcessOutput> usable =
        run_process(secret_tool({"lookup", "application", "orvel", "account", "__probe__"}));
    // Neither a reachable service nor none: which store holds the
    // credential cannot be told.
    if (usable && usable->signal)
      return ended_by_signal(*usable, "lookup").context("check the Linux Secret Service failed");
    if (usable && (usable->success() || usable->err.empty())) {
      return CredentialBackend{CredentialBackend::Kind::SecretService, std::move(service), {}};
    }
  }
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, file_path());
  return CredentialBackend{CredentialBackend::Kind::File, {}, std::move(path)};
}

Result<CredentialBackend> store_credential(PersonaSlug persona, const Credential& credential,
                                           bool* new_left_stored, const HeldCredentialStore* held) {
  // Checked before anything is written: a working credential must never be
  // replaced by one that cannot be sent.
  ORVEL_TRY(check_token(credential.access_token));
  if (credential.refresh_token && !credential.refresh_token->empty())
    ORVEL_TRY(check_token(*credential.refresh_token).context("check the refresh token"));
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  if (held != nullptr && held->locks_) {
    ORVEL_TRY(change_account(backend, *held->locks_, credential_account(persona), credential, new_left_stored));
    return backend;
  }
  ORVEL_ASSIGN_OR_RETURN(LockedStore store, lock_store());
  ORVEL_TRY(change_account(backend, store, credential_account(persona), credential, new_left_stored));
  return backend;
}

Result<HeldCredentialStore> HeldCredentialStore::take() {
  ORVEL_ASSIGN_OR_RETURN(LockedStore store, lock_store());
  HeldCredentialStore held;
  held.locks_ = std::make_unique<Locks>(std::move(store));
  return held;
}

HeldCredentialStore::HeldCredentialStore() = default;
HeldCredentialStore::HeldCredentialStore(HeldCredentialStore&&) noexcept = default;
HeldCredentialStore& HeldCredentialStore::operator=(HeldCredentialStore&&) noexcept = default;
HeldCredentialStore::~HeldCredentialStore() = default;

namespace {

// The file is read at `path`, the store's own, or the one a caller's locks name.
Result<LoadedCredential> load_from(PersonaSlug persona, const std::filesystem::path* locked_path) {
  const std::string account = credential_account(persona);
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  std::string text;
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    ORVEL_ASSIGN_OR_RETURN(auto found, secret_service_lookup(backend.service, account));
    if (const auto* gap = std::get_if<CredentialGap>(&found)) return LoadedCredential(*gap);
    text = std::move(std::get<std::string>(found));
  } else {
    ORVEL_ASSIGN_OR_RETURN(CredentialMap credentials, read_credentials_file(locked_path ? *locked_path : backend.path));
    auto it = credentials.find(account);
    if (it == credentials.end()) return LoadedCredential(CredentialGap::Missing);
    // Back through text, so both stores decode a credential the same way.
    text = serialize_credential(it->second);
  }
  ORVEL_ASSIGN_OR_RETURN(Credential credential, parse_credential(text).context("parse Orvel credentials"));
  return LoadedCredential(std::move(credential));
}

}  // namespace

Result<LoadedCredential> load_credential(PersonaSlug persona) { return load_from(persona, nullptr); }

Result<LoadedCredential> HeldCredentialStore::load(PersonaSlug persona) const {
  return load_from(persona, &locks_->credentials_path);
}

std::optional<Credential> successor_stored_meanwhile(std::optional<std::string_view> read_before,
                                                     const LoadedCredential& stored_now) {
  const Credential* now = std::get_if<Credential>(&stored_now);
  if (now == nullptr || (read_before && now->access_token == *read_before)) return std::nullopt;
  if (!check_token(now->access_token)) return std::nullopt;
  if (now->access_expires_at != 0 && now->access_expires_at <= unix_now()) return std::nullopt;
  return *now;
}

Result<std::vector<std::string>> clear_credentials(const HeldCredentialStore* held) {
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  if (backend.kind == CredentialBackend::Kind::File) {
    // With neither file there, nothing is stored, and nothing is created.
    ORVEL_ASSIGN_OR_RETURN(std::filesystem::path slots_path, slot_index_path());
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(backend.path, ec)) &&
        !std::filesystem::exists(std::filesystem::symlink_status(slots_path, ec)))
      return std::vector<std::string>{};
  }
  if (held != nullptr && held->locks_) {
    ORVEL_TRY(change_account(backend, *held->locks_, credential_account(std::nullopt), std::nullopt, nullptr));
  } else {
    ORVEL_ASSIGN_OR_RETURN(LockedStore store, lock_store());
    ORVEL_TRY(change_account(backend, store, credential_account(std::nullopt), std::nullopt, nullptr));
  }
  // Copies of a credential in temporaries of killed writers go with it.
  if (Result<std::filesystem::path> path = file_path()) remove_abandoned_temporaries(*path);
  std::vector<std::string> kept;
  auto keep = [&kept](std::string_view account) {
    if (!account.starts_with(kPersonaPrefix)) return;
    account.remove_prefix(kPersonaPrefix.size());
    if (std::find(kept.begin(), kept.end(), account) == kept.end()) kept.emplace_back(account);
  };
  // The index names every account stored in either store; the file may
  // hold one whose entry a program before the index never wrote.
  if (Result<SlotIndex> index = read_slot_index())
    for (const auto& [account, entry] : index->slots) keep(account);
  if (backend.kind == CredentialBackend::Kind::File)
    if (Result<CredentialMap> credentials = read_credentials_file(backend.path))
      for (const auto& [account, credential] : *credentials) keep(account);
  std::sort(kept.begin(), kept.end());
  return kept;
}

Result<StoreWritability> check_credential_store_writable(PersonaSlug persona) {
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  const std::string account = credential_account(persona) + "#probe";
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    bool ended = false;
    Status stored = secret_service_store(backend.service, account, kProbeSecret, &ended);
    (void)secret_service_clear(backend.service, account);
    if (ended) return std::move(stored).error();
    return stored ? StoreWritability::Writable : StoreWritability::Locked;
  }
  // The same locks and reads as a store: a store that would wait, or find
  // the index unreadable, is told before anything is asked of a service.
  // What the store would write is written beside each file and dropped:
  // the files themselves are not touched.
  ORVEL_ASSIGN_OR_RETURN(LockedStore store, lock_store());
  file_store_notice(store.credentials_path);
  ORVEL_ASSIGN_OR_RETURN(CredentialMap credentials, read_credentials_file(store.credentials_path));
  ORVEL_ASSIGN_OR_RETURN(SlotIndex index, read_slot_index_at(store.slots_path));
  ORVEL_TRY(StagedFile::write(store.credentials_path, credentials_file_text(credentials), FileMode{0600, true},
                              StagedFile::OnSignal::Removed)
                .context("write credentials " + display_path(store.credentials_path)));
  ORVEL_TRY(stage_slot_index(store.slots_path, index));
  return StoreWritability::Writable;
}

std::string describe_credential_store(const CredentialBackend& backend) {
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    return "Linux Secret Service entry " + backend.service;
  }
  return "file credential store " + display_path(backend.path) + " (0600)";
}

std::string missing_credential_error(CredentialGap gap, PersonaSlug persona) {
  if (gap == CredentialGap::Locked) {
    return "OS credential store is locked or denied the read; unlock your keychain (or approve the "
           "access prompt) and retry \xE2\x80\x94 this is NOT a logged-out state";
  }
  if (persona) return "no stored credential for persona " + std::string(*persona) + "; run: orvel persona ensure";
  return "not authenticated; run `orvel auth login`";
}

}  // namespace orvel
