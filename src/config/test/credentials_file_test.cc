/*
 * Exercises the credentials file store. It covers locating the file from ORVEL_HOME,
 * XDG_CONFIG_HOME or HOME, writing a CredentialMap as indented JSON with owner-only modes, and
 * reading it back with a warning when the mode is loose. It also checks that
 * update_credentials_file leaves the previous file whole when its writer is killed mid-write.
 * EnvSandbox isolates the environment and supplies a root directory. The fixture's file sits two
 * missing directories below that root, so each write must create the tree. Read failures carry a
 * two-link chain: "read credentials" or "parse credentials" plus the path, then the cause.
 */
#include "src/config/credentials_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"
#include "test/support/file_state.h"

namespace orvel {
namespace {

using testing::EnvSandbox;
using testing::mode_of;
using testing::slurp;

// Sets only the string members that may not be omitted; access_expires_at keeps its default and
// shows as 0 in written text.
Credential token(std::string t) {
  Credential c;
  c.access_token = std::move(t);
  c.auth_base_url = "https://auth.example";
  return c;
}

TEST(CredentialsFilePath, VariablesMustBeUtf8AndNonEmpty) {
  struct Case {
    const char* orvel_home;
    const char* xdg;
    const char* home;
    std::optional<std::string> want;
  };
  // A variable is used only if it is set, non-empty and valid UTF-8; otherwise the next one is
  // tried. The suffix depends on the source: ORVEL_HOME gives credentials.json directly under it,
  // XDG_CONFIG_HOME adds orvel/, and HOME adds .config/orvel/. A HOME that fails the test is an
  // error, just like an unset one.
  const Case cases[] = {
      {"/o", "/x", "/h", "/o/credentials.json"},
      {"", "/x", "/h", "/x/orvel/credentials.json"},
      {"/o\xff", "/x", "/h", "/x/orvel/credentials.json"},
      {nullptr, "/x\xff", "/h", "/h/.config/orvel/credentials.json"},
      {nullptr, nullptr, "/h\xff", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  EnvSandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.value_or("error"));
    // Every case sets or unsets all three variables, so no value carries over from the previous
    // case.
    for (auto [name, value] : {std::pair{"ORVEL_HOME", c.orvel_home}, std::pair{"XDG_CONFIG_HOME", c.xdg},
                               std::pair{"HOME", c.home}}) {
      value ? EnvSandbox::set(name, value) : EnvSandbox::unset(name);
    }
    Result<std::filesystem::path> path = credentials_file_path();
    if (c.want) {
      ASSERT_TRUE(path);
      EXPECT_EQ(path->native(), *c.want);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().chain(),
                std::vector<std::string>{"HOME is required to locate the Orvel file credential store"});
    }
  }
}

class CredentialsFileTest : public ::testing::Test {
 protected:
  // Neither a nor b exists until a write creates them.
  std::filesystem::path dir() const { return sandbox_.root() / "a" / "b"; }
  std::filesystem::path file() const { return dir() / "credentials.json"; }
  EnvSandbox sandbox_;
};

// The umask of 022 makes the mode of created ancestors predictable, and it shows that 0600 and
// 0700 come from the writer rather than from the umask.
TEST_F(CredentialsFileTest, WriteCreatesTheTreeOwnerOnly) {
  ::umask(022);
  // Entries are given out of key order and one value needs escaping. The expected text is sorted
  // by key, indented by two spaces and has no final newline.
  CredentialMap credentials = {{"persona:zed", token("z")}, {"default", token("d\"\n\x01")}};
  ASSERT_TRUE(write_credentials_file(file(), credentials));
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"default\": {\n"
            "    \"access_token\": \"d\\\"\\n\\u0001\",\n"
            "    \"auth_base_url\": \"https://auth.example\",\n"
            "    \"access_expires_at\": 0\n"
            "  },\n"
            "  \"persona:zed\": {\n"
            "    \"access_token\": \"z\",\n"
            "    \"auth_base_url\": \"https://auth.example\",\n"
            "    \"access_expires_at\": 0\n"
            "  }\n"
            "}");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(dir()), 0700u);
  // Only the directory that holds the file is narrowed to 0700; a is created with 0755 under the
  // umask.
  EXPECT_EQ(mode_of(dir().parent_path()), 0755u) << "ancestors keep the default mode";
  EXPECT_EQ(read_credentials_file(file()).value(), credentials);

  // An empty map is written as the two bytes {}.
  ASSERT_TRUE(write_credentials_file(file(), {}));
  EXPECT_EQ(slurp(file()), "{}");
}

TEST_F(CredentialsFileTest, LooseModeIsWarnedOnEveryReadAndTightenedByTheNextWrite) {
  ASSERT_TRUE(write_credentials_file(file(), {{"default", token("t")}}));
  ::chmod(file().c_str(), 0644);
  // The file was loosened to 0644 just above. The expected warning names the path, and reads still
  // succeed while it is printed.
  const std::string warning =
      "warning: " + file().string() + " is group/other-accessible; tighten to 0600 (chmod 600).\n";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_credentials_file(file()));
  ASSERT_TRUE(read_credentials_file(file()));
  // The warning is printed once for each read, not only on the first.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning + warning);

  // A write restores 0600, after which a read prints nothing.
  ASSERT_TRUE(write_credentials_file(file(), {{"default", token("t2")}}));
  EXPECT_EQ(mode_of(file()), 0600u);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_credentials_file(file()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CredentialsFileTest, ReadCases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<CredentialMap> want;
    std::string cause;  // when it fails
  };
  const std::string t = R"({"access_token":"t","auth_base_url":"https://auth.example","access_expires_at":0})";
  // Blank text and an empty object both read as an empty map. With a repeated key the later record
  // replaces the earlier one. Unknown members inside a record are skipped. A non-object top level,
  // a member that is not a record, or text after the object is a parse error with its position.
  const Case cases[] = {
      {"only a newline", "\n", CredentialMap{}, ""},
      {"empty object", " {} ", CredentialMap{}, ""},
      {"later duplicate wins", "{\"default\":" + t + ",\"default\":" +
                                   R"({"access_token":"u","auth_base_url":"https://auth.example","access_expires_at":0})" + "}",
       CredentialMap{{"default", token("u")}}, ""},
      {"any member order and whitespace",
       "{ \"default\" : { \"access_expires_at\" : 0 , \"auth_base_url\" : \"https://auth.example\", "
       "\"access_token\" : \"t\" , \"extra\": [1, {}] } }\n",
       CredentialMap{{"default", token("t")}}, ""},
      {"an array", "[]", std::nullopt, "invalid type: sequence, expected a map at line 1 column 0"},
      {"a member that is not a record", "{\"default\": 5}", std::nullopt,
       "invalid type: integer `5`, expected struct Credential at line 1 column 13"},
      {"trailing text", "{} x", std::nullopt, "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is reset to 0600 so that no loose-mode warning is printed during the read.
    EnvSandbox::write(file(), c.text);
    ::chmod(file().c_str(), 0600);
    Result<CredentialMap> read = read_credentials_file(file());
    if (c.want) {
      ASSERT_TRUE(read) << read.error().report();
      EXPECT_EQ(read.value(), *c.want);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().chain(), (std::vector<std::string>{"parse credentials " + file().string(), c.cause}));
    }
  }
}

TEST_F(CredentialsFileTest, UnreadableFile) {
  // A missing file is not an error; it reads as an empty map.
  EXPECT_EQ(read_credentials_file(file()).value(), CredentialMap{}) << "missing reads as empty";
  EnvSandbox::write(file(), "{\"default\":\xff}");
  ::chmod(file().c_str(), 0600);
  // Bytes that are not valid UTF-8 fail at the read step, under "read credentials", before any
  // parsing happens.
  Result<CredentialMap> read = read_credentials_file(file());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().chain(),
            (std::vector<std::string>{"read credentials " + file().string(), "stream did not contain valid UTF-8"}));
}

TEST_F(CredentialsFileTest, DirectoryThatCannotBeCreated) {
  // A regular file named a blocks creating the tree; the error names the final directory, not a.
  EnvSandbox::write(sandbox_.root() / "a", "a file where a directory should be");
  Status s = write_credentials_file(file(), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "create credentials dir " + dir().string());
}

// A writer killed mid-write (here by the kernel, for exceeding the file-size
// limit while writing the new text) leaves the previous file whole and in place.
TEST_F(CredentialsFileTest, KilledWriterLeavesThePreviousFileIntact) {
  const CredentialMap before = {{"default", token("old")}};
  ASSERT_TRUE(write_credentials_file(file(), before));
  const std::string old_text = slurp(file());

  CredentialMap big;
  // 200 entries with 100-character tokens make the new text far larger than the 4096-byte limit
  // set in the child.
  for (int i = 0; i < 200; ++i) big["persona:p" + std::to_string(i)] = token(std::string(100, 'x'));
  // The update runs in a child process, so the signal it causes kills only the child and the
  // parent can inspect the file afterwards.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Core dumps are switched off so the killed child leaves no core file behind.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Once a write goes past 4096 bytes, the kernel sends SIGXFSZ, whose default action ends the
    // process.
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)update_credentials_file(file(), [&](CredentialMap& m) -> Result<bool> {
      m = big;
      return true;
    });
    // _exit(0) is reached only if the write survives; the parent then fails at WIFSIGNALED.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was meant to die mid-write";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  // Matching text shows the new content never replaced the file in place.
  EXPECT_EQ(slurp(file()), old_text);
  EXPECT_EQ(read_credentials_file(file()).value(), before);
  EXPECT_EQ(mode_of(file()), 0600u);
  // The lock died with the writer: the next update goes through.
  ASSERT_TRUE(update_credentials_file(file(), [](CredentialMap& m) -> Result<bool> {
    // The callback receives the existing map, so after it runs the file holds "default" plus
    // "persona:after", which gives the size of 2 below.
    m["persona:after"] = token("a");
    return true;
  }));
  EXPECT_EQ(read_credentials_file(file())->size(), 2u);
}

}  // namespace
}  // namespace orvel
