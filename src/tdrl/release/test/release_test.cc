// `tdrl release` through the binary: the commit a release is made from, its
// notes, the artifact upload, and the one status each verb accepts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/tdrl/test/tindrel_fixture.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The path the fake service sees for the acme/w releases.
constexpr const char* kReleases = "/internal/repos/acme/w/releases";
// A 40-digit SHA used both as a direct target and as the output of the stub git.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef01234567";

class ReleaseTest : public TindrelTest {
 protected:
  // Every create below then receives a 201, so tests that only inspect the request need no setup
  // of their own.
  ReleaseTest() { service.on("POST", kReleases, FakeReply::json(201, R"({"id":"r1"})")); }

  // Creates parent directories and writes in binary mode, so bytes such as "\r\n" or NUL arrive
  // unchanged.
  void write(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  /// A `git` on the sandbox's PATH that records its arguments and ends as
  /// `script` says.
  void stub_git(const std::string& script) const {
    const fs::path git = sandbox.bin() / "git";
    // The stub first writes each argument on its own line into git-args, then runs the script, so
    // git_args reads back "rev-parse\n--verify\nmain^{commit}\n".
    write(git, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (sandbox.root() / "git-args").string() +
                   "\"\n" + script + "\n");
    // owner_all includes execute permission, which the stub needs to run as git from PATH.
    fs::permissions(git, fs::perms::owner_all);
  }
  std::string git_args() const {
    std::ifstream in(sandbox.root() / "git-args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Builds `release create acme/w --version v1 --target-sha TARGET` and appends any extra
  // arguments.
  OrvelRun create(const std::string& target, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"release", "create", "acme/w", "--version", "v1", "--target-sha",
                                  target};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
};

// A read is answered by 200 alone; a change by any success status, since the
// service acted on it whichever it sends.
TEST_F(ReleaseTest, EachVerbAcceptsItsStatusAndPrintsTheReplyAsJson) {
  write(sandbox.root() / "a.bin", "x");
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    int status;
  } cases[] = {
      {{"list", "acme/w"}, "GET", kReleases, 200},
      {{"show", "acme/w", "v1"}, "GET", std::string(kReleases) + "/v1", 200},
      {{"create", "acme/w", "--version", "v1", "--target-sha", kSha}, "POST", kReleases, 201},
      {{"upload", "acme/w", "v1", "--platform", "p", "--file", "a.bin"}, "POST",
       std::string(kReleases) + "/v1/artifacts", 201},
      {{"publish", "acme/w", "v1"}, "POST", std::string(kReleases) + "/v1/publish", 200},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"release"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each verb runs twice: once with its own status and once with the other of 200 and 201.
    for (int status : {c.status, c.status == 200 ? 201 : 200}) {
      service.on(c.method, c.path, FakeReply::json(status, R"({"k":[1]})"));
      OrvelRun r = run(args);
      EXPECT_EQ(service.last_request().method + " " + service.last_request().path,
                c.method + " " + c.path);
      // The change was made, and its record prints whatever success status
      // brought it.
      if (status == c.status || c.method == "POST") {
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "{\n  \"k\": [\n    1\n  ]\n}\n") << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
      } else {
        EXPECT_EQ(r.status, 1) << c.args[0];
        // The failure names the status the fake service sent.
        EXPECT_EQ(r.err, "Error: Tindrel API returned " + std::to_string(status) + ": unexpected response\n");
      }
    }
  }
  // The last request was publish, which sends an empty JSON object.
  EXPECT_EQ(service.last_request().body, "{}");

  service.on("GET", kReleases, FakeReply::json(200, ""));
  OrvelRun empty = run({"release", "list", "acme/w"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  // An empty 200 body is printed as JSON null and still succeeds.
  EXPECT_EQ(empty.out, "null\n");
}

// Cases cover the 7 and 64 digit bounds, uppercase digits and white space, with 6 or 65 digits and
// a branch name going to git.
TEST_F(ReleaseTest, HexadecimalTargetsAreSentAsGivenAndOthersGoToGit) {
  struct Case {
    std::string target, sent;
    bool runs_git;
  } cases[] = {
      {"abcdef0", "abcdef0", false},
      {" ABCDEF0123\t", "ABCDEF0123", false},
      {std::string(64, 'f'), std::string(64, 'f'), false},
      {"abcdef", kSha, true},
      {std::string(65, 'a'), kSha, true},
      {" main ", kSha, true},
  };
  // The stub prints the SHA with a leading space, so git's output must be trimmed.
  stub_git(std::string("echo ' ") + kSha + "'");
  for (const Case& c : cases) {
    // With the file removed, its presence afterwards shows whether git ran for this case.
    fs::remove(sandbox.root() / "git-args");
    OrvelRun r = create(c.target);
    ASSERT_EQ(r.status, 0) << c.target << ": " << r.err;
    EXPECT_EQ(ordered_json::parse(service.last_request().body)["target_sha"], c.sent);
    EXPECT_EQ(fs::exists(sandbox.root() / "git-args"), c.runs_git) << c.target;
    if (c.runs_git) {
      // Only " main " is trimmed; the other git targets carry no white space.
      std::string trimmed = c.target == " main " ? "main" : c.target;
      EXPECT_EQ(git_args(), "rev-parse\n--verify\n" + trimmed + "^{commit}\n");
    }
  }
}

TEST_F(ReleaseTest, HeadIsResolvedByGitInTheCurrentRepository) {
  // Uses a real git linked into the sandbox, unlike the stub in the other tests.
  ASSERT_TRUE(sandbox.link_tool("git"));
  // HOME and the two config variables keep the user's own git configuration out of the sandbox
  // repository.
  const std::string env = "cd '" + sandbox.root().string() +
                          "' && HOME=. GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git ";
  // An empty commit gives the new repository a HEAD to resolve.
  ASSERT_EQ(std::system((env + "init -q && " + env +
                         "-c user.name=t -c user.email=t@t commit -q --allow-empty -m one")
                            .c_str()),
            0);
  std::string head(64, '\0');
  FILE* p = ::popen((env + "rev-parse HEAD").c_str(), "r");
  // Reads at most 64 bytes of rev-parse output, then strips the trailing newline.
  head.resize(std::fread(head.data(), 1, head.size(), p));
  ::pclose(p);
  head.erase(head.find_last_not_of('\n') + 1);
  // A SHA-1 repository prints a 40-digit HEAD.
  ASSERT_EQ(head.size(), 40u);

  OrvelRun r = create("HEAD");
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole body is compared as a dump: version before target_sha, and no notes_md.
  EXPECT_EQ(service.last_request().body,
            ordered_json({{"version", "v1"}, {"target_sha", head}}).dump());
}

TEST_F(ReleaseTest, EachGitFailureHasItsOwnMessageAndSendsNothing) {
  struct Case {
    // With no git, run_process itself fails, and the error gets the resolve-revision context.
    const char* script;  // nullptr: no git at all
    std::string err;
  } cases[] = {
      {nullptr, "Error: resolve target revision main\n"},
      {"echo 'fatal: not a git repository (or any of the parent directories): .git' >&2; exit 128",
       "Error: target-sha must be a commit SHA or a local Git revision:\n"
       "         fatal: not a git repository (or any of the parent directories): .git\n"},
      // Each line of git's a line of its own; nothing in it drives the terminal.
      {"printf 'error: could not lock config file\\nfatal: \\033[2Jstop\\n' >&2; exit 128",
       "Error: target-sha must be a commit SHA or a local Git revision:\n"
       "         error: could not lock config file\n"
       "         fatal: \xEF\xBF\xBD[2Jstop\n"},
      {"kill -9 $$", "Error: target-sha must be a commit SHA or a local Git revision\n"},
      {"printf '\\377\\376abcdef0\\n'", "Error: decode git rev-parse output\n"},
      {"echo abcde", "Error: git resolved target to an invalid commit SHA\n"},
  };
  // Each case drops the previous stub, so the nullptr case really has no git.
  for (const Case& c : cases) {
    fs::remove(sandbox.bin() / "git");
    if (c.script) stub_git(c.script);
    OrvelRun r = create("main");
    EXPECT_EQ(r.status, 1);
    // Only the prefix is compared, since an error may be followed by its causes.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  // Every git failure stops before the request, so no case reaches the service.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ReleaseTest, NotesAreSentAsWrittenUnlessBlank) {
  write(sandbox.root() / "notes.md", "# Fixed\n\nthings\n");
  write(sandbox.root() / "blank.md", " \n\t\n");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> notes_md;
  } cases[] = {
      {{}, std::nullopt},
      {{"--notes", "   "}, std::nullopt},
      {{"--notes", "  word  "}, "  word  "},
      {{"--notes-file", "notes.md"}, "# Fixed\n\nthings\n"},
      {{"--notes-file", "blank.md"}, std::nullopt},
  };
  // Each case targets kSha, so git never runs and only the notes vary.
  for (const Case& c : cases) {
    OrvelRun r = create(kSha, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    ordered_json body = ordered_json::parse(service.last_request().body);
    ordered_json expected{{"version", "v1"}, {"target_sha", kSha}};
    if (c.notes_md) expected["notes_md"] = *c.notes_md;
    // Parsed objects are compared, so missing and present notes_md are told apart.
    EXPECT_EQ(body, expected);
  }
}

TEST_F(ReleaseTest, NotesAreCheckedOnlyAfterTheTargetAndRefusalsSendNothing) {
  struct Case {
    std::string target;
    std::vector<std::string> more;
    std::string err;
  } cases[] = {
      // No git here: the target fails first, whatever the notes say.
      {"HEAD", {"--notes", "n", "--notes-file", "notes.md"}, "Error: resolve target revision HEAD\n"},
      {kSha, {"--notes", "n", "--notes-file", "notes.md"},
       "Error: use either --notes or --notes-file, not both\n"},
      {kSha, {"--notes-file", "missing.md"}, "Error: read missing.md\n"},
  };
  for (const Case& c : cases) {
    // The first case fails on the target even though its notes options also conflict, which shows
    // the order of checks.
    OrvelRun r = create(c.target, c.more);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  // A name without a slash is refused before HEAD would be resolved.
  OrvelRun bad_repo = run({"release", "create", "acme", "--version", "v", "--target-sha", "HEAD"});
  EXPECT_EQ(bad_repo.err, "Error: repository must be in owner/name form\n");
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ReleaseTest, UploadSendsTheFileBytesUnderItsOwnName) {
  // The length is given explicitly because the bytes contain a NUL, which would otherwise end the
  // string.
  const std::string bytes("\x1f\x8b\0\xff tar\r\n", 10);
  write(sandbox.root() / "dist" / "app.tar.gz", bytes);
  const std::string artifacts = std::string(kReleases) + "/v1/artifacts";
  service.on("POST", artifacts, FakeReply::json(201, "{}"));
  // The filename header is the last path component, with or without a leading ./.
  for (const char* file : {"dist/app.tar.gz", "./dist/app.tar.gz"}) {
    OrvelRun r = run({"release", "upload", "acme/w", "v1", "--platform", "linux x64", "--file", file});
    ASSERT_EQ(r.status, 0) << r.err;
    RecordedRequest sent = service.last_request();
    EXPECT_EQ(sent.body, bytes);
    EXPECT_EQ(sent.header("x-tindrel-filename"), "app.tar.gz");
    EXPECT_EQ(sent.header("x-tindrel-platform"), "linux x64");
    // The bearer token comes from the fixture.
    EXPECT_EQ(sent.header("authorization"), "Bearer tok");
    // The body goes out raw with a fixed length: no content type and no chunked encoding.
    EXPECT_EQ(sent.header("content-type"), std::nullopt);
    EXPECT_EQ(sent.header("content-length"), "10");
    EXPECT_EQ(sent.header("transfer-encoding"), std::nullopt);
  }
}

// A redirect that keeps the body sends the file again from its start, from
// a file or from a stream that was copied aside.
TEST_F(ReleaseTest, ARedirectedUploadSendsTheWholeFileAgain) {
  const std::string bytes = "artifact bytes";
  write(sandbox.root() / "a.bin", bytes);
  const std::string artifacts = std::string(kReleases) + "/v1/artifacts";
  service.on("POST", "/moved", FakeReply::json(201, "{}"));
  // 307 and 308 keep the method and body, so the upload must be sent again at /moved.
  for (int status : {307, 308}) {
    service.on("POST", artifacts, FakeReply::redirect(status, "/moved"));
    // /dev/stdin is fed by run_orvel's input argument, which tests the stream case.
    for (const std::string file : {"a.bin", "/dev/stdin"}) {
      SCOPED_TRACE(std::to_string(status) + " " + file);
      OrvelRun r = run_orvel(sandbox, {"tdrl", "release", "upload", "acme/w", "v1", "--platform", "p", "--file", file},
                             bytes);
      EXPECT_EQ(r.status, 0) << r.err;
      std::vector<RecordedRequest> all = service.requests();
      ASSERT_GE(all.size(), 2u);
      // The request before last is the original upload, and it carried the whole file too.
      EXPECT_EQ(all[all.size() - 2].body, bytes);
      EXPECT_EQ(all.back().path, "/moved");
      EXPECT_EQ(all.back().body, bytes);
    }
  }
}

// An empty artifact is refused unsent, whether a file says so by its size
// (a /proc file is sized 0 although it reads bytes) or a stream by its end.
TEST_F(ReleaseTest, AnEmptyArtifactIsRefusedBeforeAnythingIsSent) {
  write(sandbox.root() / "empty.bin", "");
  const std::string empty = " is empty; an artifact holds at least one byte\n";
  // Covers a zero-size file, a /proc file and an empty stream.
  for (const std::string file : {"empty.bin", "/proc/self/cmdline", "/dev/stdin"}) {
    OrvelRun r = run_orvel(sandbox, {"tdrl", "release", "upload", "acme/w", "v1", "--platform", "p", "--file", file},
                           "");
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + file + empty);
  }
  EXPECT_EQ(service.request_count(), 0u);
  // No request was started and then broken off either.
  EXPECT_EQ(service.broken_off().size(), 0u);

  // A stream has no size of its own and is sent as far as it goes.
  const std::string artifacts = std::string(kReleases) + "/v1/artifacts";
  service.on("POST", artifacts, FakeReply::json(201, "{}"));
  OrvelRun piped = run_orvel(
      sandbox, {"tdrl", "release", "upload", "acme/w", "v1", "--platform", "p", "--file", "/dev/stdin"},
      "streamed bytes");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(service.last_request().body, "streamed bytes");
  // "streamed bytes" is 14 bytes, so the stream's length is known before the request is sent.
  EXPECT_EQ(service.last_request().header("content-length"), "14");
}

// An artifact is sent from its open file with the length it had when opened.
// One that shrinks or grows meanwhile (a build still writing it) breaks the
// request off before its end, so the service never holds a request it could
// take for the file, and the command fails. The file is sparse: large enough
// that the change comes while it is being sent, at no cost on disk.
TEST_F(ReleaseTest, AFileChangedWhileItIsSentIsBrokenOffBeforeItsEnd) {
  const std::string artifacts = std::string(kReleases) + "/v1/artifacts";
  service.on("POST", artifacts, FakeReply::json(201, "{}"));
  const fs::path big = sandbox.root() / "big.bin";
  // 32 MiB, which is the 33554432 bytes named in the error below.
  constexpr std::uintmax_t kSize = std::uintmax_t{32} << 20;
  const std::string changed = " were read: it changed while it was read\n";
  struct Case {
    const char* what;
    std::uintmax_t resized_to;
    std::string says;
  } cases[] = {
      {"shrunk", std::uintmax_t{1} << 20, ""},
      {"grown", kSize + 1, "more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(big, "");
    // Resizing an empty file makes it sparse, so 32 MiB costs almost nothing on disk.
    fs::resize_file(big, kSize);
    // The hook runs when the request head arrives, after the length is fixed and before the body
    // has finished, and it resizes the file to the case's size.
    service.on_head("POST", artifacts, [big, to = c.resized_to](const RecordedRequest&) { fs::resize_file(big, to); });
    const std::size_t broken_before = service.broken_off().size();
    OrvelRun r = run({"release", "upload", "acme/w", "v1", "--platform", "p", "--file", "big.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message names the length at opening; the ending differs between the shrunk and grown
    // cases.
    const std::string opened = "Error: read big.bin\n\nCaused by:\n    it held 33554432 bytes when opened but ";
    EXPECT_TRUE(r.err.starts_with(opened) && r.err.ends_with(c.says + changed)) << r.err;
    // A broken-off request is not counted as received, so the service holds no upload.
    EXPECT_EQ(service.request_count(), 0u);
    std::vector<RecordedRequest> broken = service.broken_off();
    ASSERT_EQ(broken.size(), broken_before + 1);
    // The head still declared the original length, while the body stopped short of it.
    EXPECT_EQ(broken.back().header("content-length"), "33554432");
    EXPECT_LT(broken.back().body.size(), kSize);
  }
}

TEST_F(ReleaseTest, AnAcceptedUploadIsNotTurnedIntoAFailureByAReplyItCannotRead) {
  write(sandbox.root() / "a.bin", "x");
  const std::string artifacts = std::string(kReleases) + "/v1/artifacts";
  // A 201 whose body is not JSON still counts as an upload.
  service.on("POST", artifacts, FakeReply::text(201, "<html>stored</html>"));
  OrvelRun accepted = run({"release", "upload", "acme/w", "v1", "--platform", "p", "--file", "a.bin"});
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(accepted.out, "");
  EXPECT_TRUE(accepted.err.starts_with(
      "warning: the artifact was uploaded (Tindrel answered 201), but its reply could not be read, so what it "
      "recorded is not shown: parse HTTP 201"))
      << accepted.err;
  EXPECT_TRUE(accepted.err.ends_with("; see it with `orvel tdrl release show acme/w v1`\n")) << accepted.err;
  // The warning is a single line, with the show command at its end.
  EXPECT_EQ(std::count(accepted.err.begin(), accepted.err.end(), '\n'), 1);

  // A 201 cut short is as much an upload, and is sent once.
  FakeReply cut = FakeReply::json(201, R"({"id":"a1","name":"a.bin"})");
  // The reply body stops after 4 bytes, so it cannot be parsed.
  cut.cut_body_after = 4;
  service.on("POST", artifacts, cut);
  const std::size_t before = service.request_count();
  OrvelRun cut_short = run({"release", "upload", "acme/w", "v1", "--platform", "p", "--file", "a.bin"});
  EXPECT_EQ(cut_short.status, 0) << cut_short.err;
  EXPECT_EQ(cut_short.out, "");
  EXPECT_TRUE(cut_short.err.starts_with("warning: the artifact was uploaded (Tindrel answered 201)")) << cut_short.err;
  EXPECT_TRUE(cut_short.err.ends_with("; see it with `orvel tdrl release show acme/w v1`\n")) << cut_short.err;
  // Exactly one more request reached the service, so the truncated reply was not retried.
  EXPECT_EQ(service.request_count(), before + 1);

  // Another success status is as much an upload.
  service.on("POST", artifacts, FakeReply::text(200, "<html>stored</html>"));
  OrvelRun other = run({"release", "upload", "acme/w", "v1", "--platform", "p", "--file", "a.bin"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out, "");
  EXPECT_TRUE(other.err.starts_with("warning: the artifact was uploaded (Tindrel answered 200)")) << other.err;
}

TEST_F(ReleaseTest, UploadRefusesBadPathsBeforeSending) {
  // The file dist/app/x makes dist/app a directory for the "dist/app/" case.
  write(sandbox.root() / "dist" / "app" / "x", "");
  write(sandbox.root() / "odd\nname", "x");
  struct Case {
    std::string version, file, err;
  } cases[] = {
      {"v1", "..", "Error: upload file must have a UTF-8 filename\n"},
      {"v1", "dist/..", "Error: upload file must have a UTF-8 filename\n"},
      {"v1", "dist/../", "Error: upload file must have a UTF-8 filename\n"},
      {"v1", "/", "Error: upload file must have a UTF-8 filename\n"},
      {"v1", ".", "Error: upload file must have a UTF-8 filename\n"},
      {"v1", "dist/\xff.bin", "Error: upload file must have a UTF-8 filename\n"},
      // The name is "app"; the directory then cannot be read.
      {"v1", "dist/app/", "Error: read dist/app/\n"},
      {"v1", "missing.bin", "Error: read missing.bin\n"},
      // The URL is checked before the file is even looked at.
      {"..", "missing.bin", "Error: refusing path segment \"..\""},
      {"v1", "odd\nname", "Error: send Tindrel artifact upload\n"},
  };
  // Each case fails before sending; version ".." is refused even though missing.bin would fail its
  // read.
  for (const Case& c : cases) {
    OrvelRun r = run({"release", "upload", "acme/w", c.version, "--platform", "p", "--file", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  // None of the refusals reached the service.
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace orvel::testing
