#include "src/config/credential_store.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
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

// The secret goes to the child's standard input only: an argument would be
// visible to every user of the machine in the process list.
Status secret_service_store(std::string_view service, std::string_view account, std::string_view secret) {
  std::vector<std::string> args = {"store", "--label", std::string(kLabel)};
  for (auto& a : item_attributes(account, service)) args.push_back(std::move(a));
  ProcessRequest proc = secret_tool(std::move(args));
  proc.stdin_mode = StdinMode::Bytes;
  proc.stdin_bytes = std::string(secret);
  proc.stdout_mode = OutputMode::Null;
  ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_process(proc).context("run secret-tool store"));
  if (!out.success()) return Error("store credentials in Linux Secret Service failed");
  return {};
}

Result<std::string> decode_keyring_secret(std::string bytes, std::string_view what) {
  if (auto bad = utf8_error(bytes)) {
    return Error(bad->message()).context("decode " + std::string(what));
  }
  while (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return bytes;
}

Result<std::filesystem::path> file_path() { return credentials_file_path(); }

Status record_slot(PersonaSlug persona, const Credential& credential) {
  return update_slot_index([&](SlotIndex& index) {
    index.slots[credential_account(persona)] =
        SlotIndexEntry{credential.token_id, credential.token_prefix, credential.access_expires_at};
    return true;
  });
}

}  // namespace

std::string credential_account(PersonaSlug persona) {
  return persona ? "persona:" + std::string(*persona) : std::string("default");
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
    if (usable && (usable->success() || usable->err.empty())) {
      return CredentialBackend{CredentialBackend::Kind::SecretService, std::move(service), {}};
    }
  }
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, file_path());
  return CredentialBackend{CredentialBackend::Kind::File, {}, std::move(path)};
}

Result<CredentialBackend> store_credential(PersonaSlug persona, const Credential& credential) {
  // Checked before anything is written: a working credential must never be
  // replaced by one that cannot be sent.
  ORVEL_TRY(check_token(credential.access_token));
  if (credential.refresh_token && !credential.refresh_token->empty())
    ORVEL_TRY(check_token(*credential.refresh_token).context("check the refresh token"));
  const std::string secret = serialize_credential(credential);
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  const std::string account = credential_account(persona);
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    ORVEL_TRY(secret_service_store(backend.service, account, secret));
  } else {
    ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, file_path());
    file_store_notice(path);
    ORVEL_TRY(update_credentials_file(path, [&](CredentialMap& credentials) -> Result<bool> {
      credentials[account] = credential;
      return true;
    }));
  }
  ORVEL_TRY(record_slot(persona, credential));
  return backend;
}

Result<LoadedCredential> load_credential(PersonaSlug persona) {
  const std::string account = credential_account(persona);
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  std::string text;
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    ProcessRequest lookup = secret_tool({"lookup"});
    for (auto& a : item_attributes(account, backend.service)) lookup.argv.push_back(std::move(a));
    ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_process(lookup).context("run secret-tool lookup"));
    if (!out.success()) return LoadedCredential(out.err.empty() ? CredentialGap::Missing : CredentialGap::Locked);
    ORVEL_ASSIGN_OR_RETURN(text, decode_keyring_secret(std::move(out.out), "Secret Service credential"));
  } else {
    ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, file_path());
    ORVEL_ASSIGN_OR_RETURN(CredentialMap credentials, read_credentials_file(path));
    auto it = credentials.find(account);
    if (it == credentials.end()) return LoadedCredential(CredentialGap::Missing);
    // Back through text, so both stores decode a credential the same way.
    text = serialize_credential(it->second);
  }
  ORVEL_ASSIGN_OR_RETURN(Credential credential, parse_credential(text).context("parse Orvel credentials"));
  return LoadedCredential(std::move(credential));
}

Status delete_credential(std::string_view account) {
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    ProcessRequest clear = secret_tool({"clear"});
    for (auto& a : item_attributes(account, backend.service)) clear.argv.push_back(std::move(a));
    ORVEL_ASSIGN_OR_RETURN(ProcessOutput out, run_process(clear).context("run secret-tool clear"));
    // Clearing an item that is not there exits quietly; a refusal that says
    // why (a locked keyring) must not pass for a successful sign-out.
    if (!out.success() && !trim_white_space(out.err).empty()) {
      return Error(std::string(trim_white_space(utf8_lossy(out.err))))
          .context("clear credentials in Linux Secret Service failed");
    }
    return {};
  }
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, file_path());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return update_credentials_file(path, [&](CredentialMap& credentials) -> Result<bool> {
    return credentials.erase(std::string(account)) > 0;
  });
}

Status clear_credentials() {
  ORVEL_TRY(delete_credential(credential_account(std::nullopt)));
  // Copies of a credential in temporaries of killed writers go with it.
  if (Result<std::filesystem::path> path = file_path()) remove_abandoned_temporaries(*path);
  ORVEL_ASSIGN_OR_RETURN(SlotIndex index, read_slot_index());
  if (!index.slots.contains("default")) return {};
  return update_slot_index([](SlotIndex& current) { return current.slots.erase("default") > 0; });
}

Result<StoreWritability> check_credential_store_writable(PersonaSlug persona) {
  ORVEL_ASSIGN_OR_RETURN(CredentialBackend backend, probe_secret_service());
  const std::string account = credential_account(persona) + "#probe";
  if (backend.kind == CredentialBackend::Kind::SecretService) {
    Status stored = secret_service_store(backend.service, account, kProbeSecret);
    (void)delete_credential(account);
    return stored ? StoreWritability::Writable : StoreWritability::Locked;
  }
  ORVEL_ASSIGN_OR_RETURN(std::filesystem::path path, file_path());
  file_store_notice(path);
  ORVEL_TRY(update_credentials_file(path, [&](CredentialMap& credentials) -> Result<bool> {
    Credential probe;
    probe.access_token = std::string(kProbeSecret);
    credentials[account] = probe;
    ORVEL_TRY(write_credentials_file(path, credentials));
    ORVEL_ASSIGN_OR_RETURN(credentials, read_credentials_file(path));
    credentials.erase(account);
    return true;
  }));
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
