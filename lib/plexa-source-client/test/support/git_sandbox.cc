#include "lib/plexa-source-client/test/support/git_sandbox.h"

#include <gtest/gtest.h>

namespace orvel::source_client::testing {

ProcessOutput GitSandbox::run(const std::filesystem::path& cwd, std::vector<std::string> args,
                              std::string input) const {
  ProcessRequest request;
  request.argv = {"git"};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  const std::string home = home_.root().string();
  request.env = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_AUTHOR_NAME", "A"},
      {"GIT_AUTHOR_EMAIL", "a@example.com"},
      {"GIT_AUTHOR_DATE", "1700000000 +0000"},
      {"GIT_COMMITTER_NAME", "A"},
      {"GIT_COMMITTER_EMAIL", "a@example.com"},
      {"GIT_COMMITTER_DATE", "1700000000 +0000"},
      {"GIT_DIR", std::nullopt},
      {"GIT_WORK_TREE", std::nullopt},
      {"LC_ALL", "C"},
  };
  request.cwd = cwd.string();
  request.stdin_mode = StdinMode::Bytes;
  request.stdin_bytes = std::move(input);
  request.stdout_mode = OutputMode::Capture;
  request.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> out = run_process(request);
  if (!out) {
    ADD_FAILURE() << "git did not start: " << out.error().report();
    return {};
  }
  return std::move(out).value();
}

std::string GitSandbox::ok(const std::filesystem::path& cwd, std::vector<std::string> args, std::string input) const {
  std::string shown;
  for (const std::string& a : args) shown += " " + a;
  ProcessOutput out = run(cwd, std::move(args), std::move(input));
  EXPECT_TRUE(out.success()) << "git" << shown << ": " << out.err;
  return out.out;
}

}  // namespace orvel::source_client::testing

// libgit2 1.5 forgets the PCRE2 match data of every configuration entry
// that does not match when it checks a repository's extensions (format
// version 1, such as the SHA-256 object format). Its archive has no frame
// pointers, so the report can only be told by the PCRE2 frames.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_pcre2_memctl_malloc_8\nleak:pcre2_match_8\n";
}
