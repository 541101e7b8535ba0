/*
 * Tests the credential store, which keeps one credential per account ("default" or
 * "persona:<slug>"). It uses the Linux Secret Service through a secret-tool helper when that
 * helper is usable, and otherwise a 0600 JSON file in the config directory. Each store also
 * records token metadata in a separate slot index, slots.json, which never holds the token.
 * SecretToolStub stands in for secret-tool on PATH, logs every call's argv and stdin, and can be
 * switched to unusable, locked, or ended by a signal. Without a stub the file backend is used. The
 * suites check what each backend writes, how failures are worded, and that a refusal or an
 * interrupted helper never turns into a fallback or a false success.
 */
#include "src/config/credential_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/config/credentials_file.h"
#include "src/config/slot_index.h"
#include "test/support/env_sandbox.h"
#include "test/support/file_state.h"
#include "test/support/secret_tool_stub.h"

namespace orvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::EnvSandbox;
using testing::mode_of;
using testing::slurp;
using testing::SecretToolStub;
using Mode = SecretToolStub::Mode;

// Has no expiry, id or prefix, so it checks how optional fields are left out when stored.
Credential hand_set(std::string token) {
  Credential c;
  c.access_token = std::move(token);
  c.auth_base_url = "https://auth.example";
  return c;
}

// Fills every field, which exercises the full serialized form and the slot-index metadata.
Credential minted(std::string token, std::string id) {
  Credential c = hand_set(std::move(token));
  c.access_expires_at = 1700000000;
  c.token_id = std::move(id);
  c.token_prefix = "orv_";
  return c;
}

// Returns nullopt both on error and when load_credential gives a CredentialGap, so an equality
// check against a Credential fails in either case. The EXPECT records why.
std::optional<Credential> loaded(PersonaSlug persona) {
  auto r = load_credential(persona);
  EXPECT_TRUE(r) << r.error().report();
  if (!r) return std::nullopt;
  if (auto* c = std::get_if<Credential>(&r.value())) return *c;
  return std::nullopt;
}

// The mirror of loaded(): nullopt unless the load succeeded and held a gap.
std::optional<CredentialGap> gap(PersonaSlug persona) {
  auto r = load_credential(persona);
  EXPECT_TRUE(r) << r.error().report();
  if (!r) return std::nullopt;
  if (auto* g = std::get_if<CredentialGap>(&r.value())) return *g;
  return std::nullopt;
}

TEST(SecretServiceName, DerivedFromOrvelHomeBytes) {
  EnvSandbox sandbox;
  // An unset, empty or non-UTF-8 ORVEL_HOME gives the plain "orvel" name. Any other value gives a
  // suffix taken from its exact bytes, so "/o" and "/o/" get different names.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "orvel"},
      {"", "orvel"},
      {"/o\xff", "orvel"},  // not UTF-8: as if unset
      {"/o", "orvel-local-07d65907b49cc163"},
      {"/o/", "orvel-local-edfa9417e65c7424"},  // taken exactly as set
  };
  for (const auto& [home, want] : cases) {
    home ? EnvSandbox::set("ORVEL_HOME", *home) : EnvSandbox::unset("ORVEL_HOME");
    EXPECT_EQ(secret_service_name(), want);
  }
}

TEST(MissingCredentialError, Wording) {
  EXPECT_EQ(missing_credential_error(CredentialGap::Missing, std::nullopt),
            "not authenticated; run `orvel auth login`");
  EXPECT_EQ(missing_credential_error(CredentialGap::Missing, "ci-bot"),
            "no stored credential for persona ci-bot; run: orvel persona ensure");
  // The Locked wording does not depend on the persona: an empty slug and "ci-bot" get the same
  // message.
  for (PersonaSlug who : {PersonaSlug(), PersonaSlug("ci-bot")}) {
    EXPECT_EQ(missing_credential_error(CredentialGap::Locked, who),
              "OS credential store is locked or denied the read; unlock your keychain (or approve the "
              "access prompt) and retry \xE2\x80\x94 this is NOT a logged-out state");
  }
}

TEST(ProbeSecretService, BackendByStubMode) {
  EnvSandbox sandbox;
  // The file backend carries no service name and points at credentials.json in the sandbox config
  // directory.
  const auto file = CredentialBackend{CredentialBackend::Kind::File, {}, sandbox.config_dir() / "credentials.json"};
  EXPECT_EQ(probe_secret_service().value(), file) << "secret-tool absent";

  SecretToolStub stub(sandbox, Mode::Unusable);
  // An unusable helper is treated like an absent one and gives the file backend.
  EXPECT_EQ(probe_secret_service().value(), file);

  const auto keyring = CredentialBackend{CredentialBackend::Kind::SecretService, "orvel", {}};
  stub.set_mode(Mode::Usable);
  EXPECT_EQ(probe_secret_service().value(), keyring);
  stub.set_mode(Mode::Locked);
  // A locked keyring still selects the Secret Service backend, so later reads report Locked
  // instead of falling back to the file.
  EXPECT_EQ(probe_secret_service().value(), keyring) << "a locked keyring is still the keyring";

  EXPECT_EQ(describe_credential_store(keyring), "Linux Secret Service entry orvel");
  EXPECT_EQ(describe_credential_store(file),
            "file credential store " + (sandbox.config_dir() / "credentials.json").string() + " (0600)");
}

TEST(ProbeSecretService, FileBackendNeedsAHome) {
  EnvSandbox sandbox;
  EnvSandbox::unset("HOME");
  EnvSandbox::unset("XDG_CONFIG_HOME");
  // Without HOME or XDG_CONFIG_HOME the file store has no location, and the probe fails with that
  // single cause.
  Result<CredentialBackend> backend = probe_secret_service();
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error().chain(),
            std::vector<std::string>{"HOME is required to locate the Orvel file credential store"});
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  EnvSandbox sandbox_;
  // The stub is declared after sandbox_, so members are constructed in declaration order and the
  // stub is built inside an existing sandbox and destroyed before it.
  SecretToolStub stub_{sandbox_, Mode::Usable};
};

TEST_F(SecretServiceStoreTest, SecretGoesOnStandardInputOnly) {
  // Setting ORVEL_HOME switches the service name to its "orvel-local-" form and moves slots.json
  // under home-a.
  EnvSandbox::set("ORVEL_HOME", (sandbox_.root() / "home-a").string());
  const std::string service = secret_service_name();
  ASSERT_THAT(service, ::testing::StartsWith("orvel-local-"));

  Result<CredentialBackend> backend = store_credential("ci-bot", minted("s3cret-token", "tok_1"));
  ASSERT_TRUE(backend) << backend.error().report();
  EXPECT_EQ(backend->kind, CredentialBackend::Kind::SecretService);
  EXPECT_EQ(backend->service, service);

  const std::string log = stub_.log();
  // The secret goes as JSON on stdin. argv carries only the label, the attributes and the service,
  // and optional fields follow the order shown.
  EXPECT_THAT(log, HasSubstr("argv: [store] [--label] [Orvel CLI credentials] [application] [orvel] "
                             "[account] [persona:ci-bot] [service] [" + service + "]\n"
                             "stdin: {\"access_token\":\"s3cret-token\",\"auth_base_url\":"
                             "\"https://auth.example\",\"access_expires_at\":1700000000,"
                             "\"token_id\":\"tok_1\",\"token_prefix\":\"orv_\"}\n"));
  // Before storing, the store looks up a "__probe__" account, and this lookup names no service.
  EXPECT_THAT(log, HasSubstr("argv: [lookup] [application] [orvel] [account] [__probe__]\n"));
  std::istringstream lines(log);
  // Every argv line in the log is checked, because the secret must never appear on a command line,
  // where other processes could read it.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("argv:", 0) == 0) {
      EXPECT_THAT(line, Not(HasSubstr("s3cret"))) << "secret in argv";
    }
  }
  // A keyring store writes no credentials file.
  EXPECT_FALSE(std::filesystem::exists(sandbox_.root() / "home-a" / "credentials.json"));

  // The slot index records the metadata, never the token.
  SlotIndex index = read_slot_index().value();
  // The entry holds token_id, prefix and expiry, in that order.
  EXPECT_EQ(index.slots.at("persona:ci-bot"), (SlotIndexEntry{"tok_1", "orv_", 1700000000}));
  EXPECT_THAT(slurp(sandbox_.root() / "home-a" / "slots.json"), Not(HasSubstr("s3cret")));

  EXPECT_EQ(loaded("ci-bot"), minted("s3cret-token", "tok_1"));
  EXPECT_EQ(gap(std::nullopt), CredentialGap::Missing);
}

TEST_F(SecretServiceStoreTest, LookupOutcomes) {
  // Trailing blank lines after the JSON are accepted. Absent optional fields come back as nullopt
  // in the aggregate comparison.
  stub_.put_item("orvel", "default", "{\"access_token\":\"t\",\"auth_base_url\":\"a\",\"access_expires_at\":0}\n\n");
  EXPECT_EQ(loaded(std::nullopt), (Credential{"t", std::nullopt, "a", 0, std::nullopt, std::nullopt, std::nullopt}));

  struct Case {
    const char* name;
    std::string secret;
    std::vector<std::string> chain;
  };
  // A bare token, not JSON, fails in parsing. A non-UTF-8 secret fails earlier, in decoding. Index
  // 17 is the stray byte: the brace, the quoted 12-letter key, the colon and the opening quote
  // take indices 0 to 16.
  const Case cases[] = {
      {"bare token", "orv_plain", {"parse Orvel credentials", "expected value at line 1 column 1"}},
      {"not UTF-8", "{\"access_token\":\"\xff\"}",
       {"decode Secret Service credential", "invalid utf-8 sequence of 1 bytes from index 17"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub_.put_item("orvel", "persona:x", c.secret);
    Result<std::variant<Credential, CredentialGap>> r = load_credential("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), c.chain);
  }
}

TEST_F(SecretServiceStoreTest, LockedKeyring) {
  stub_.put_item("orvel", "default", serialize_credential(hand_set("t")));
  // Locked is switched on after the item is put, so the item exists but cannot be read.
  stub_.set_mode(Mode::Locked);
  EXPECT_EQ(gap(std::nullopt), CredentialGap::Locked);
  EXPECT_EQ(gap("ci-bot"), CredentialGap::Locked);

  Result<CredentialBackend> stored = store_credential(std::nullopt, hand_set("new"));
  ASSERT_FALSE(stored);
  // The previous secret cannot be read to be put back: nothing is tried.
  EXPECT_EQ(stored.error().message(), missing_credential_error(CredentialGap::Locked, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.config_dir() / "credentials.json")) << "no fallback to the file";
  // A failed store writes no slot index, so the index never describes a credential that was not
  // stored.
  EXPECT_FALSE(std::filesystem::exists(sandbox_.config_dir() / "slots.json"));

  stub_.clear_log();
  EXPECT_EQ(check_credential_store_writable("ci-bot").value(), StoreWritability::Locked);
  // The writability check clears a "#probe" twin of the account's name under service "orvel", and
  // its answer is Locked instead of an error.
  EXPECT_THAT(stub_.log(), HasSubstr("argv: [clear] [application] [orvel] [account] [persona:ci-bot#probe] "
                                     "[service] [orvel]\n"));

  // A sign-out that the keyring refused is not a sign-out.
  Result<std::vector<std::string>> cleared = clear_credentials();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), missing_credential_error(CredentialGap::Locked, std::nullopt));
}

// A helper ended by a signal (not by the terminal's Ctrl-C, which it no
// longer gets) did an unknown part of its work: what the keyring then holds
// says how the step went, and the ending is never read as a locked store or
// as "nothing found".
TEST_F(SecretServiceStoreTest, AHelperEndedByASignalIsReadBackNeverTakenForAnAnswer) {
  // The common wording used when secret-tool is ended by SIGTERM.
  const std::string killed = "was ended by signal SIGTERM before it answered";
  ASSERT_TRUE(store_credential(std::nullopt, hand_set("old")));

  // With the flag true the stub completes the store before ending. Reading back finds the new
  // item, so the store counts as a success and the index is updated.
  stub_.end_by_signal("store", true, "TERM");
  Result<CredentialBackend> stored = store_credential(std::nullopt, minted("new", "tok_n"));
  EXPECT_TRUE(stored) << stored.error().report();
  EXPECT_EQ(loaded(std::nullopt), minted("new", "tok_n")) << "stored before it was ended";
  EXPECT_EQ(read_slot_index().value().slots.at("default").token_id, "tok_n");
  EXPECT_EQ(check_credential_store_writable(std::nullopt).value(), StoreWritability::Writable);

  // With the flag false the item is not stored. The error says the keyring lacks the new item, and
  // both the credential and the index keep "tok_n".
  stub_.end_by_signal("store", false, "TERM");
  stored = store_credential(std::nullopt, minted("newer", "tok_r"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().chain(),
            (std::vector<std::string>{"store credentials in Linux Secret Service failed",
                                      "secret-tool store " + killed + "; the keyring does not hold the new item"}));
  EXPECT_EQ(loaded(std::nullopt), minted("new", "tok_n"));
  EXPECT_EQ(read_slot_index().value().slots.at("default").token_id, "tok_n");
  // The write check then fails with the signal wording instead of answering Locked.
  Result<StoreWritability> writable = check_credential_store_writable(std::nullopt);
  ASSERT_FALSE(writable) << "not a locked store";
  EXPECT_THAT(writable.error().report(), HasSubstr("secret-tool store " + killed));

  // A clear ended before its work reports that the item is still held. The same clear completed
  // before the signal succeeds, and the default slot then reads Missing.
  stub_.end_by_signal("clear", false, "TERM");
  Result<std::vector<std::string>> cleared = clear_credentials();
  ASSERT_FALSE(cleared);
  EXPECT_THAT(cleared.error().report(), HasSubstr("secret-tool clear " + killed + "; the keyring still holds the item"));
  stub_.end_by_signal("clear", true, "TERM");
  cleared = clear_credentials();
  EXPECT_TRUE(cleared) << cleared.error().report();
  EXPECT_EQ(gap(std::nullopt), CredentialGap::Missing);

  // An interrupted lookup is an error. It is not Missing or Locked, and it writes no file as a
  // fallback.
  stub_.end_by_signal("lookup", false, "TERM");
  Result<LoadedCredential> read = load_credential(std::nullopt);
  ASSERT_FALSE(read) << "neither missing nor locked, nor a reason to use the file";
  EXPECT_THAT(read.error().report(), HasSubstr("secret-tool lookup " + killed));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.config_dir() / "credentials.json"));
}

TEST_F(SecretServiceStoreTest, WriteCheckLeavesNothingBehind) {
  // The check stores "orvel-write-probe" under a probe account and removes it again, and it writes
  // no slot index.
  EXPECT_EQ(check_credential_store_writable(std::nullopt).value(), StoreWritability::Writable);
  EXPECT_THAT(stub_.log(), HasSubstr("stdin: orvel-write-probe\n"));
  EXPECT_FALSE(stub_.has_item("orvel", "default#probe"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.config_dir() / "slots.json"));
}

TEST_F(SecretServiceStoreTest, ClearKeepsPersonas) {
  ASSERT_TRUE(store_credential(std::nullopt, hand_set("user")));
  ASSERT_TRUE(store_credential("ci-bot", minted("bot", "tok_b")));
  // Clearing removes only "default" and returns the persona slugs that remain, here just "ci-bot".
  EXPECT_EQ(clear_credentials().value(), std::vector<std::string>{"ci-bot"});
  EXPECT_EQ(gap(std::nullopt), CredentialGap::Missing);
  EXPECT_EQ(loaded("ci-bot"), minted("bot", "tok_b"));
  SlotIndex index = read_slot_index().value();
  EXPECT_FALSE(index.slots.contains("default"));
  EXPECT_TRUE(index.slots.contains("persona:ci-bot"));
  // Nothing stored under the account: still a success.
  EXPECT_TRUE(clear_credentials());
}

class FileStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return sandbox_.config_dir() / "credentials.json"; }
  // Without a stub secret-tool is absent, so every test here uses the file backend.
  EnvSandbox sandbox_;  // no secret-tool on PATH
};

TEST_F(FileStoreTest, StoreWritesTheOwnerOnlyFileAndTheNoticeOnce) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(check_credential_store_writable(std::nullopt));
  // The check can pass without creating the store file.
  EXPECT_FALSE(std::filesystem::exists(file())) << "the check writes nothing into the store";
  Result<CredentialBackend> backend = store_credential(std::nullopt, hand_set("tok-user"));
  ASSERT_TRUE(backend);
  ASSERT_TRUE(store_credential("ci-bot", minted("tok-bot", "tok_b")));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(backend.value(), (CredentialBackend{CredentialBackend::Kind::File, {}, file()}));
  const std::string notice = "No OS keyring (Secret Service) found \xE2\x80\x94 storing orvel credentials in " +
                             file().string() +
                             " (permissions 0600). To use a keyring instead, set up a Secret Service such as "
                             "gnome-keyring (e.g. `sudo apt install gnome-keyring`).\n";
  // Two stores print the notice only once.
  EXPECT_EQ(err, notice) << "printed once per process";

  // Accounts are top-level keys, fields are indented by two spaces, optional fields are omitted
  // when absent, and the file has no trailing newline.
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"default\": {\n"
            "    \"access_token\": \"tok-user\",\n"
            "    \"auth_base_url\": \"https://auth.example\",\n"
            "    \"access_expires_at\": 0\n"
            "  },\n"
            "  \"persona:ci-bot\": {\n"
            "    \"access_token\": \"tok-bot\",\n"
            "    \"auth_base_url\": \"https://auth.example\",\n"
            "    \"access_expires_at\": 1700000000,\n"
            "    \"token_id\": \"tok_b\",\n"
            "    \"token_prefix\": \"orv_\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(mode_of(file()), 0600u);
  // The config directory is created owner-only as well.
  EXPECT_EQ(mode_of(sandbox_.config_dir()), 0700u);
  // The index nests entries under "slots". Its field order differs from the credential file, with
  // the expiry last.
  EXPECT_EQ(slurp(sandbox_.config_dir() / "slots.json"),
            "{\n"
            "  \"slots\": {\n"
            "    \"default\": {\n"
            "      \"access_expires_at\": 0\n"
            "    },\n"
            "    \"persona:ci-bot\": {\n"
            "      \"token_id\": \"tok_b\",\n"
            "      \"token_prefix\": \"orv_\",\n"
            "      \"access_expires_at\": 1700000000\n"
            "    }\n"
            "  }\n"
            "}");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(loaded(std::nullopt), hand_set("tok-user"));
  EXPECT_EQ(gap("other"), CredentialGap::Missing);
  // Loading from the file backend writes nothing to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "loading prints no notice";
}

// Names in the configuration directory other than the lock files.
std::vector<std::string> entries_beside(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() != ".lock") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The check takes the store's locks and writes what a store would write
// beside the two files, then drops it: neither file is replaced (same
// inode, same bytes) and nothing is left beside them.
TEST_F(FileStoreTest, TheWriteCheckNeverTouchesTheFiles) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store_credential("ci-bot", minted("tok-bot", "tok_b")));
  const std::filesystem::path slots = sandbox_.config_dir() / "slots.json";
  const std::string before = slurp(file()), slots_before = slurp(slots);
  struct stat st_before, st_after;
  ASSERT_EQ(::stat(file().c_str(), &st_before), 0);
  EXPECT_EQ(check_credential_store_writable("ci-bot").value(), StoreWritability::Writable);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(::stat(file().c_str(), &st_after), 0);
  // The same inode shows the file was not replaced by a rename, which the equal bytes alone would
  // not prove.
  EXPECT_EQ(st_before.st_ino, st_after.st_ino) << "the file was replaced";
  EXPECT_EQ(slurp(file()), before);
  EXPECT_EQ(slurp(slots), slots_before);
  // The only entries left are the two real files, so the check's trial write is removed again.
  EXPECT_EQ(entries_beside(sandbox_.config_dir()), (std::vector<std::string>{"credentials.json", "slots.json"}));
}

// A store cut by a kill after the credential file's rename and before the
// index's leaves the index it meant beside the index: the next store
// (of any account) makes the index follow the credential actually stored
// and removes the leftover; one cut before the credential moved leaves the
// entry as it was.
TEST_F(FileStoreTest, TheNextStoreMendsAChangeCutBetweenTheTwoFiles) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store_credential("ci-bot", minted("tok-old", "tok_old")));
  const std::filesystem::path slots = sandbox_.config_dir() / "slots.json";
  // A hand-made leftover named like a temporary slot index, standing in for one a killed store
  // left behind.
  const std::filesystem::path leftover = sandbox_.config_dir() / ".slots.json.tmp-4194303-0123456789abcdef";
  for (bool credential_moved : {true, false}) {
    SCOPED_TRACE(credential_moved ? "cut after the credential moved" : "cut before it moved");
    // In the first round the credential becomes tok_new and the leftover says tok_new, so the next
    // store moves the index to tok_new. In the second round the credential is still tok_new from
    // round one and the leftover says tok_never, so the index stays tok_new. Either way the index
    // follows the stored credential.
    SlotIndex meant = read_slot_index().value();
    meant.slots["persona:ci-bot"] = SlotIndexEntry{credential_moved ? "tok_new" : "tok_never", "orv_", 1700000000};
    if (credential_moved) {
      CredentialMap stored = read_credentials_file(file()).value();
      stored["persona:ci-bot"] = minted("tok-new", "tok_new");
      ASSERT_TRUE(write_credentials_file(file(), stored));
    }
    testing::put_file(leftover, slot_index_text(meant), std::filesystem::perms(0644));
    // The default account is stored, not ci-bot, which shows the mending runs on a store of any
    // account.
    ASSERT_TRUE(store_credential(std::nullopt, hand_set("user")));
    EXPECT_EQ(read_slot_index().value().slots.at("persona:ci-bot").token_id, "tok_new");
    EXPECT_FALSE(std::filesystem::exists(leftover));
  }
  ::testing::internal::GetCapturedStderr();
}

TEST_F(FileStoreTest, ClearAndDelete) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store_credential(std::nullopt, hand_set("u")));
  ASSERT_TRUE(store_credential("p", hand_set("p")));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(clear_credentials().value(), std::vector<std::string>{"p"});
  EXPECT_EQ(gap(std::nullopt), CredentialGap::Missing);
  EXPECT_EQ(loaded("p"), hand_set("p"));

  // A logout without a "default" entry leaves both files untouched.
  const std::string before = slurp(file()), slots_before = slurp(sandbox_.config_dir() / "slots.json");
  struct stat st_before, st_after;
  ASSERT_EQ(::stat(file().c_str(), &st_before), 0);
  ASSERT_TRUE(clear_credentials());
  ASSERT_EQ(::stat(file().c_str(), &st_after), 0);
  // The same inode and the same index bytes show neither file was rewritten.
  EXPECT_EQ(st_before.st_ino, st_after.st_ino) << "the file was rewritten";
  EXPECT_EQ(slurp(sandbox_.config_dir() / "slots.json"), slots_before);

  // A logout with no file at all creates nothing.
  std::filesystem::remove_all(sandbox_.config_dir());
  // With the config directory gone, the clear returns an empty list and creates nothing.
  EXPECT_EQ(clear_credentials().value(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(sandbox_.config_dir()));
}

TEST_F(FileStoreTest, ConcurrentStoresOfDifferentPersonasAllSurvive) {
  constexpr int kWriters = 8;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = ::fork();
    // A failed fork fails here in the parent, before any child is waited for.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      // Every writer waits here, so they all start together.
      (void)::read(go[0], &c, 1);
      // Silences the file-store notice each child would print.
      std::freopen("/dev/null", "w", stderr);
      std::string slug = "p" + std::to_string(i);
      bool ok = store_credential(slug, minted("tok-" + slug, "id-" + slug)).ok();
      // _exit leaves without running the test framework's exit handlers inside the child.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases them all at once
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed or whose store failed does not exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CredentialMap credentials = read_credentials_file(file()).value();
  SlotIndex index = read_slot_index().value();
  // All eight entries must be in both files. An update lost between concurrent writers would lower
  // either count.
  ASSERT_EQ(credentials.size(), static_cast<std::size_t>(kWriters));
  ASSERT_EQ(index.slots.size(), static_cast<std::size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) {
    std::string slug = "p" + std::to_string(i);
    EXPECT_EQ(credentials.at("persona:" + slug).access_token, "tok-" + slug);
    EXPECT_EQ(index.slots.at("persona:" + slug).token_id, "id-" + slug);
  }
}

// A slot index that cannot be read stops the store before the credential
// moves: the previous one stays, byte for byte, and so does the index.
TEST_F(FileStoreTest, AnUnreadableSlotIndexStoresNothing) {
  const std::filesystem::path slots = sandbox_.config_dir() / "slots.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"directory", [&] { std::filesystem::create_directories(slots); }, "read slot index " + slots.string()},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(slots.c_str(), 0600), 0); }, "read slot index " + slots.string()},
      {"corrupt", [&] { EnvSandbox::write(slots, "{\"slots\": "); }, "parse slot index " + slots.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty config directory, which also removes the previous case's
    // directory or FIFO.
    std::filesystem::remove_all(sandbox_.config_dir());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(store_credential(std::nullopt, hand_set("previous")));
    ::testing::internal::GetCapturedStderr();
    const std::string before = slurp(file());
    // Removes the index the first store wrote, so that c.make() can put its replacement at the
    // same path.
    std::filesystem::remove(slots);
    c.make();
    Result<CredentialBackend> stored = store_credential(std::nullopt, hand_set("next"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), c.error);
    EXPECT_EQ(slurp(file()), before);
    EXPECT_EQ(loaded(std::nullopt), hand_set("previous"));
    // Clearing beside an unreadable index fails as well and leaves the credential file as it was.
    Result<std::vector<std::string>> cleared = clear_credentials();
    ASSERT_FALSE(cleared) << "a logout beside an unreadable index";
    EXPECT_EQ(slurp(file()), before);
  }
}

}  // namespace
}  // namespace orvel
