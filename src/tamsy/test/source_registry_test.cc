// The source registry through the real binary: what reaches Tamsy (and what
// never does), what the path map holds afterwards, and what the user reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/atomic_file.h"
#include "lib/base/subprocess.h"
#include "lib/base/text_width.h"
#include "test/support/fake_service.h"
#include "test/support/file_state.h"
#include "test/support/orvel_process.h"
#include "test/support/orvel_run.h"
#include "test/support/pty.h"
#include "test/support/source_builders.h"
#include "test/support/wait_until.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Every list, registration, show and delete request in these tests is made under this collection
// path.
constexpr const char* kSourcesPath = "/v1/tamsy/sources";
// The hash of a folder's policy with no patterns and .gitignore honoured.
constexpr const char* kPlainHash = "4805325205280ea45535483cceba04bb5b0d15a04946f317b6963a04c47e745e";

// Creates any missing parent directories first, so tests can write into fresh sandbox paths.
// Binary mode keeps the text byte for byte.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class SourceRegistryTest : public ::testing::Test {
 protected:
  // Points every run in the sandbox at this test's fake service and sets ORVEL_TOKEN for each of
  // them.
  SourceRegistryTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  // Runs the binary to completion in the sandbox and returns its exit status, stdout and stderr
  // for checks.
  OrvelRun run(const std::vector<std::string>& args) { return run_orvel(sandbox, args); }

  // The orvel home for every run; the map and its ".lock" sibling both sit directly in it.
  fs::path home() const { return sandbox.root() / "orvel-home"; }
  fs::path map_path() const { return home() / "source-path-map.json"; }
  // Parses the file anew on each call, so it throws if a test has left the map as invalid JSON.
  ordered_json map() const { return ordered_json::parse(slurp(map_path())); }
  /// A folder under the sandbox, with the given subdirectories.
  fs::path folder(const std::string& name, std::vector<std::string> dirs = {}) const {
    fs::path p = sandbox.root() / name;
    fs::create_directories(p);
    for (const std::string& d : dirs) fs::create_directories(p / d);
    return p;
  }
  /// A path map with one entry per (id, root).
  void write_map(const std::vector<std::pair<std::string, fs::path>>& entries) const {
    // Entries get a root and a kind but no policy, which makes this a fixed starting state that
    // later byte comparisons can check against.
    ordered_json sources = ordered_json::object();
    for (const auto& [id, root] : entries)
      sources[id] = {{"root", root.string()}, {"kind", "directory"}};
    write(map_path(), ordered_json{{"schema", 1}, {"sources", sources}}.dump(2));
  }
  /// Answers the registration with the source Tamsy would make of it.
  void answer_registration(std::string id, std::chrono::milliseconds delay = {}) {
    // The handler echoes the request's display name and kind back in a record. When id is empty,
    // the id becomes the display name plus "-id", so a test can find the map entry from the name
    // it passed.
    service.on_request("POST", kSourcesPath, [id, delay](const RecordedRequest& r) {
      ordered_json body = ordered_json::parse(r.body);
      SourceJson s;
      s.id = id.empty() ? body["display_name"].get<std::string>() + "-id" : id;
      s.display_name = body["display_name"];
      s.kind = body["kind"];
      FakeReply reply = FakeReply::json(200, s.dump());
      // A nonzero delay holds the reply back by that long.
      reply.delay = delay;
      return reply;
    });
  }
  std::vector<std::string> methods_and_paths() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests()) {
      // Each request is rendered as method, path and query, in the order the fake received them.
      out.push_back(r.method + " " + r.path + (r.query ? "?" + *r.query : ""));
      // Every request is also checked to carry no x-tamsy-act-as header, whichever test calls
      // this.
      EXPECT_EQ(r.header("x-tamsy-act-as"), std::nullopt) << r.path;
    }
    return out;
  }

  FakeService service;
  Sandbox sandbox;
};

using Requests = std::vector<std::string>;

// ---- Tamsy's refusals ------------------------------------------------------

TEST_F(SourceRegistryTest, RefusedListsAreWordedForTheUser) {
  // Each status is served as plain text to both the list command and the status command. Both must
  // word the error the same way and print nothing on stdout.
  struct Case {
    int status;
    std::string body, error;
  } cases[] = {
      {401, "", "Tamsy rejected the credential (401: unexpected response). Run `orvel auth login`"},
      {403, R"({"message":"no admit"})", "Tamsy refused this credential (403: no admit) reading the sources."},
      {500, "upstream down", "Tamsy returned 500 reading the sources: upstream down"},
  };
  for (const Case& c : cases) {
    service.on("GET", kSourcesPath, FakeReply::text(c.status, c.body));
    for (const char* verb : {"list", "status"}) {
      std::vector<std::string> args = {"tamsy", "source", "list"};
      // The inner loop runs twice, and the second pass swaps the arguments for the status command.
      if (std::string(verb) == "status") args = {"tamsy", "status"};
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // Only the start of stderr is fixed, since each message may carry more guidance after it.
      EXPECT_EQ(r.err.rfind("Error: " + c.error, 0), 0u) << r.err;
    }
  }
}

TEST_F(SourceRegistryTest, ABlankFeedCursorIsRefusedBeforeAnyRequest) {
  // An empty cursor and an all-space cursor are both refused locally, and the count after the loop
  // shows that neither one sent a request.
  for (const char* blank : {"", "  "}) {
    OrvelRun r = run({"tamsy", "feed", std::string("--cursor=") + blank});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: --cursor was given an empty value. Pass the token printed by the previous "
              "page's footer, or omit --cursor for the first page.\n");
  }
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- source add ------------------------------------------------------------

TEST_F(SourceRegistryTest, AddRegistersTheFolderWithoutItsPathAndMapsItsCanonicalRoot) {
  const fs::path real = folder("notes");
  // The folder is added through a symlink, so the map entry can be checked to hold the resolved
  // target rather than the link.
  fs::create_symlink(real, sandbox.root() / "link");
  answer_registration("5f0c1a2b-7d3e-4c1f");
  OrvelRun r = run({"tamsy", "source", "add", (sandbox.root() / "link").string(), "--name", "My Notes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The short id in parentheses is the first dash group of the reply's id.
  EXPECT_EQ(r.out,
            "registered \"My Notes\" (5f0c1a2b) as a directory source.\nRun `orvel tamsy connect` to "
            "attach it.\n");
  EXPECT_EQ(methods_and_paths(), Requests{"POST /v1/tamsy/sources"});
  const RecordedRequest post = service.last_request();
  // The body carries only the name, the kind and the policy hash, in that key order. The next
  // check confirms that no sandbox path appears anywhere in it.
  EXPECT_EQ(post.body,
            std::string(R"({"display_name":"My Notes","kind":"directory","adapter_policy_hash":")") +
                kPlainHash + "\"}");
  EXPECT_EQ(post.body.find(sandbox.root().string()), std::string::npos);

  const ordered_json entry = map()["sources"]["5f0c1a2b-7d3e-4c1f"];
  EXPECT_EQ(entry["root"], real.string());
  EXPECT_EQ(entry["kind"], "directory");
  // The policy is kept only in the local map: empty include and exclude lists with gitignore
  // honoured, the policy that kPlainHash was sent for.
  EXPECT_EQ(entry["policy"], ordered_json::parse(R"({"include":[],"exclude":[],"respect_gitignore":true})"));

  // With --json the reply is printed as Tamsy sent it.
  OrvelRun json = run({"--json", "tamsy", "source", "add", real.string(), "--name", "Again"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(ordered_json::parse(json.out)["display_name"], "Again");
  // Ending in a newline, a closing brace and a newline shows the reply was pretty-printed rather
  // than echoed as one line.
  EXPECT_TRUE(json.out.ends_with("\n}\n"));
}

// Any success status registered the source: a record is mapped and printed
// as from a 200; a reply without one says the source exists and where to
// see it.
TEST_F(SourceRegistryTest, AddTakesAnySuccessStatusAsTheRegistration) {
  const fs::path dir = folder("d");
  SourceJson s;
  s.id = "created-id";
  s.display_name = "n";
  s.kind = "directory";
  // A 201 carrying a full record is treated like a 200: the record is mapped and printed.
  service.on("POST", kSourcesPath, FakeReply::json(201, s.dump()));
  OrvelRun made = run({"tamsy", "source", "add", dir.string(), "--name", "n"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(map()["sources"]["created-id"]["root"], dir.string());
  // The short id of "created-id" is its first dash group, "created".
  EXPECT_EQ(made.out, "registered \"n\" (created) as a directory source.\nRun `orvel tamsy connect` to attach it.\n");
  EXPECT_EQ(made.err, "");

  const fs::path other = folder("e");
  // A 204 with no body leaves no record to read. Nothing can be mapped, so the command fails even
  // though the account now holds the source.
  service.on("POST", kSourcesPath, FakeReply::text(204, ""));
  OrvelRun bare = run({"tamsy", "source", "add", other.string(), "--name", "m"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_TRUE(bare.err.starts_with("Error: the account registered the source, but its reply could not be read, so "
                                   "it is not mapped here; `orvel tamsy source list` shows it"))
      << bare.err;
}

TEST_F(SourceRegistryTest, AddDecidesTheKindFromMarkersUnlessOneIsGiven) {
  // Every registration gets "<name>-id", so each case's map entry can be looked up from its folder
  // name.
  answer_registration("");
  // The cases fix the precedence. A .git directory beats .obsidian, a .git file alone gives
  // "directory", and an explicit --kind overrides any marker.
  struct Case {
    std::vector<std::string> dirs;
    bool git_file;
    std::string kind_flag;  // empty: auto
    std::string want;
  } cases[] = {
      {{".git", ".obsidian"}, false, "", "git"},
      {{".obsidian"}, false, "", "obsidian"},
      {{}, true, "", "directory"},
      {{".obsidian"}, true, "", "obsidian"},
      {{".git", ".obsidian"}, false, "obsidian", "obsidian"},
      {{}, false, "git", "git"},
      {{".git"}, false, "directory", "directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A distinct folder and name per case keeps one case's entry from colliding with another's.
    const std::string name = "f" + std::to_string(++n);
    const fs::path dir = folder(name, c.dirs);
    // A .git that is a regular file, not a directory, is written only where the case asks for it.
    if (c.git_file) write(dir / ".git", "gitdir: /elsewhere\n");
    std::vector<std::string> args = {"tamsy", "source", "add", dir.string(), "--name", name};
    if (!c.kind_flag.empty()) args.insert(args.end(), {"--kind", c.kind_flag});
    OrvelRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The kind is checked both in the request that was sent and in the entry that was stored.
    EXPECT_EQ(ordered_json::parse(service.last_request().body)["kind"], c.want) << name;
    EXPECT_EQ(map()["sources"][name + "-id"]["kind"], c.want) << name;
  }
}

TEST_F(SourceRegistryTest, TheHashIgnoresTheOrderOfGlobs) {
  answer_registration("");
  const fs::path dir = folder("d");
  // Each call registers the same folder with the given flags and returns the hash from the request
  // body. Because the reply id is always "n-id", every call rewrites the same map entry.
  auto hash_of = [&](std::vector<std::string> globs) {
    std::vector<std::string> args = {"tamsy", "source", "add", dir.string(), "--name", "n"};
    args.insert(args.end(), globs.begin(), globs.end());
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return ordered_json::parse(service.last_request().body)["adapter_policy_hash"].get<std::string>();
  };
  const std::string ab = hash_of({"--include", "a/**", "--include", "*.md", "--exclude", "x"});
  // The same patterns in another order, with the flags interleaved differently, must give the same
  // hash.
  EXPECT_EQ(hash_of({"--exclude", "x", "--include", "*.md", "--include", "a/**"}), ab);
  EXPECT_NE(ab, kPlainHash);
  EXPECT_EQ(ab.size(), 64u);
  EXPECT_EQ(map()["sources"]["n-id"]["policy"]["include"], ordered_json::parse(R"(["*.md","a/**"])"));
}

TEST_F(SourceRegistryTest, AddRefusalsSendNothing) {
  const fs::path file = sandbox.root() / "file.txt";
  write(file, "x");
  const fs::path dir = folder("d");
  struct Case {
    std::vector<std::string> args;
    // Three refusals: a path that does not exist, a regular file, and an invalid glob. The checks
    // after the loop show that no request was sent and no map file was created.
    std::string error;  // the start of standard error
  } cases[] = {
      {{"tamsy", "source", "add", "missing/dir", "--name", "n"},
       "Error: missing/dir does not resolve to a directory\n\nCaused by:\n    No such file or directory"},
      {{"tamsy", "source", "add", file.string(), "--name", "n"},
       "Error: " + file.string() + " is not a directory; a source is a directory, vault, or repository\n"},
      {{"tamsy", "source", "add", dir.string(), "--name", "n", "--exclude", "a[", "--include", "b"},
       "Error: adapter policy pattern a[ is not a valid glob: "},
  };
  for (const Case& c : cases) {
    OrvelRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
  }
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_FALSE(fs::exists(map_path()));
}

TEST_F(SourceRegistryTest, AMalformedMapStopsAddBeforeTheFolderIsExamined) {
  // The map is cut off mid-object. Its error appears instead of the missing folder's, so the map
  // is read before the folder is looked at.
  write(map_path(), "{\"schema\": 1, ");
  OrvelRun r = run({"tamsy", "source", "add", "does-not-exist", "--name", "n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: read " + map_path().string() +
                            "\n\nCaused by:\n    the path map is not valid JSON: ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(service.request_count(), 0u);
}

// An id the map already holds for another folder is refused: the first
// folder keeps it, byte for byte, and nothing is removed from the account,
// where that id names the earlier source. The same folder added again
// keeps its id.
TEST_F(SourceRegistryTest, AReplyIdMappedToAnotherFolderIsRefusedAndTheMapKept) {
  const fs::path old_root = folder("old"), other = folder("other"), fresh = folder("fresh");
  // s-1 already belongs to old_root, and the reply for the fresh folder reuses it.
  write_map({{"s-1", old_root}, {"s-2", other}});
  // The raw bytes are kept so the refusal can be shown to leave the file unchanged, not just equal
  // once parsed.
  const std::string before = slurp(map_path());
  answer_registration("s-1");
  OrvelRun r = run({"tamsy", "source", "add", fresh.string(), "--name", "n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Tamsy answered the registration with the id s-1, which this machine already maps to " +
                       old_root.string() + ": the map still maps it there, and the account's source s-1 is "
                       "whatever Tamsy now keeps under that id; nothing was removed\n");
  EXPECT_EQ(slurp(map_path()), before);
  // Only the POST was sent, with no DELETE after it.
  EXPECT_EQ(methods_and_paths(), Requests{"POST /v1/tamsy/sources"});

  // Adding old_root again with the same reply id succeeds, and both existing entries keep their
  // roots.
  OrvelRun again = run({"tamsy", "source", "add", old_root.string(), "--name", "n"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(map()["sources"]["s-1"]["root"], old_root.string());
  EXPECT_EQ(map()["sources"]["s-2"]["root"], other.string());
}

// An id that could not be served or read back is never stored; the
// registration is removed again where a request can name it, and the
// error says which. The map stays readable, byte for byte.
TEST_F(SourceRegistryTest, AnIdThatCannotBeMappedIsRefusedAndItsRegistrationUndone) {
  write_map({{"s-0", folder("kept")}});
  const std::string before = slurp(map_path());
  // An id of over four million bytes checks that the error message cuts it down.
  const std::string huge(4'300'000, 'a');
  // Only the 65-byte id, which is too long to map but can still name a DELETE, is removed again.
  // The slash, tab and huge ids are left on the account. The field shown is how each id appears in
  // the error: the tab replaced by the bytes given, and the huge id cut to 300 characters plus a
  // trailing mark.
  struct Case {
    std::string id;
    bool removed;
    std::string shown;
  } cases[] = {
      {std::string(65, 'b'), true, std::string(65, 'b')},
      {"x/y", false, "x/y"},
      {"tab\there", false, "tab\xEF\xBF\xBDhere"},
      {huge, false, std::string(300, 'a') + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    // Only the first 80 bytes of the id go into the trace, so a failure stays readable.
    SCOPED_TRACE(c.id.substr(0, 80));
    // The DELETE reply is installed only for the case that expects a removal.
    if (c.removed) service.on("DELETE", "/v1/tamsy/sources/" + c.id, FakeReply::text(204, ""));
    answer_registration(c.id);
    const std::size_t requests_before = service.request_count();
    OrvelRun r = run({"tamsy", "source", "add", folder("d").string(), "--name", "n"});
    EXPECT_EQ(r.status, 1);
    // Whatever the id's size, stderr stays under 2000 bytes.
    EXPECT_LT(r.err.size(), 2'000u) << "the id is cut";
    if (c.removed) {
      EXPECT_EQ(r.err.rfind("Error: registered, but not mapped here; the registration was removed again, so "
                            "nothing changed\n\nCaused by:\n    Tamsy gave the source an id this machine cannot map, " +
                                c.shown + ": source_id must be 1..=64 bytes",
                            0),
                0u)
          << r.err;
      EXPECT_EQ(service.requests().back().method, "DELETE");
    } else {
      EXPECT_EQ(r.err.rfind("Error: registered, but not mapped here: the account holds the source " + c.shown +
                                ", which this machine does not serve\n\nCaused by:\n    Tamsy gave the source an id",
                            0),
                0u)
          << r.err.substr(0, 2000);
      // Exactly one request more than before means no DELETE followed the POST.
      EXPECT_EQ(service.request_count(), requests_before + 1) << "only the registration was sent";
    }
    EXPECT_EQ(slurp(map_path()), before);
  }
  // After all four refusals, list must still read the map without error.
  service.on("GET", kSourcesPath, FakeReply::json(200, source_list_json({})));
  OrvelRun list = run({"tamsy", "source", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
}

TEST_F(SourceRegistryTest, TwoAddsAtOnceKeepBothEntries) {
  // The first registration is answered only once the second command waits
  // for the map's lock, which the first holds from before its registration
  // to its entry: the second then reads the map with the first's entry.
  std::promise<void> second_waits;
  // A shared future can be copied into the handler, which the fake service keeps, and it waits
  // there on the promise that the test thread fulfils.
  std::shared_future<void> release = second_waits.get_future().share();
  service.on_request("POST", kSourcesPath, [release](const RecordedRequest& r) {
    const std::string name = ordered_json::parse(r.body)["display_name"];
    SourceJson s;
    s.id = name + "-id";
    s.display_name = name;
    // Bounded, so that a failing test still ends.
    if (name == "slow") release.wait_for(std::chrono::seconds(60));
    return FakeReply::json(200, s.dump());
  });
  const fs::path a = folder("a"), b = folder("b");
  OrvelRun slow;
  // The first command runs on its own thread because run blocks until the process exits.
  std::thread first([&] { slow = run({"tamsy", "source", "add", a.string(), "--name", "slow"}); });
  EXPECT_TRUE(wait_until([&] { return service.request_count() == 1; })) << "the first registration never came";
  // The second command runs as a live process, so its stderr can be polled while it waits.
  OrvelProcess second(sandbox, {"tamsy", "source", "add", b.string(), "--name", "fast"});
  EXPECT_TRUE(wait_until([&] { return second.err().find("waiting for the lock ") != std::string::npos; }))
      << second.err();
  // Still one request: the blocked command has not registered while the first one holds the map.
  EXPECT_EQ(service.request_count(), 1u) << "the second registered while the first held the map";
  // Releasing the slow reply lets the first command write its entry and free the lock for the
  // second.
  second_waits.set_value();
  first.join();
  const OrvelRun fast = second.wait();
  ASSERT_EQ(slow.status, 0) << slow.err;
  ASSERT_EQ(fast.status, 0) << fast.err;
  // Both entries present shows that the second command read the map after the first had written to
  // it.
  EXPECT_EQ(map()["sources"]["slow-id"]["root"], a.string());
  EXPECT_EQ(map()["sources"]["fast-id"]["root"], b.string());
}

TEST_F(SourceRegistryTest, TheFirstAddOnAFreshHomeCreatesTheMap) {
  answer_registration("s-1");
  const fs::path dir = folder("d");
  // An empty ORVEL_HOME counts as unset; neither directory exists yet.
  struct Case {
    std::optional<std::string> xdg;
    fs::path created;
  } cases[] = {
      {(sandbox.root() / "fresh-xdg").string(), sandbox.root() / "fresh-xdg" / "orvel"},
      {std::nullopt, sandbox.root() / "fresh-home" / ".config" / "orvel"},
  };
  // ORVEL_HOME is set to empty rather than removed, to check that empty is treated as unset.
  sandbox.set_env("ORVEL_HOME", "");
  sandbox.set_env("HOME", (sandbox.root() / "fresh-home").string());
  for (const Case& c : cases) {
    sandbox.set_env("XDG_CONFIG_HOME", c.xdg);
    OrvelRun r = run({"tamsy", "source", "add", dir.string(), "--name", "n"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ordered_json created = ordered_json::parse(slurp(c.created / "source-path-map.json"));
    EXPECT_EQ(created["sources"]["s-1"]["root"], dir.string());
  }
  // The sandbox's usual home stays untouched, showing the empty ORVEL_HOME was not used.
  EXPECT_FALSE(fs::exists(map_path()));
}

TEST_F(SourceRegistryTest, ALockThatCannotBeTakenIsNamedAndNothingIsRegistered) {
  write_map({{"s-0", folder("kept")}});
  const std::string before = slurp(map_path());
  // A directory in place of the lock file cannot be locked, and the error names that path along
  // with its OS cause.
  fs::create_directories(home() / "source-path-map.json.lock");
  answer_registration("s-1");
  OrvelRun r = run({"tamsy", "source", "add", folder("d").string(), "--name", "n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: lock " + (home() / "source-path-map.json.lock").string() +
                            "\n\nCaused by:\n    Is a directory",
                        0),
            0u)
      << r.err;
  // No request at all was sent, so the lock is taken before the registration.
  EXPECT_EQ(methods_and_paths(), Requests{});
  EXPECT_EQ(slurp(map_path()), before);
}

// The map's lock held by another process: the command waits, says so, and
// Ctrl-C ends it with nothing sent and the map as it was. Once the lock is
// the command's, it keeps it while Tamsy answers, so that no wait stands
// between the registration and its entry.
TEST_F(SourceRegistryTest, AHeldMapLockIsWaitedForVisiblyAndCtrlCLeavesNothingRegistered) {
  write_map({{"s-0", folder("kept")}});
  const std::string before = slurp(map_path());
  const fs::path lock_path = home() / "source-path-map.json.lock";
  // The test process itself holds the lock, so the waiting message must name this process's pid.
  std::optional<LockFile> held(LockFile::acquire(lock_path).value());
  answer_registration("s-1");
  OrvelProcess add(sandbox, {"tamsy", "source", "add", folder("d").string(), "--name", "n"});
  const std::string waiting =
      "waiting for the lock " + lock_path.string() + ", held by process " + std::to_string(::getpid()) + " (";
  EXPECT_TRUE(wait_until([&] { return add.err().find(waiting) != std::string::npos; })) << add.err();
  // interrupt delivers Ctrl-C to the command while it is still waiting for the lock.
  add.interrupt();
  OrvelRun r = add.wait();
  // The lock is released only after the child has ended, so the child never had it.
  held.reset();
  // As Ctrl-C ends a command; the error names the lock once.
  EXPECT_EQ(r.signal, SIGINT);
  // Keeps everything from the first "Error: " on, or nothing if there is none.
  const std::string error = r.err.substr(std::min(r.err.find("Error: "), r.err.size()));
  EXPECT_NE(error.find("lock " + lock_path.string() + "\n"), std::string::npos) << r.err;
  // The first and last occurrences coincide, so the lock path appears exactly once in the error.
  EXPECT_EQ(error.find(lock_path.string()), error.rfind(lock_path.string())) << r.err;
  EXPECT_NE(error.find("stopped waiting at Ctrl-C; nothing was stored"), std::string::npos) << r.err;
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(slurp(map_path()), before);

  std::atomic<bool> free_while_answered{true};
  // The handler tries to take the lock for one millisecond while the POST is being answered, and
  // records whether it got it.
  service.on_request("POST", kSourcesPath, [&](const RecordedRequest&) {
    free_while_answered =
        bool(LockFile::open(lock_path)->lock({.give_up_after = std::chrono::milliseconds(1), .tell = {}}));
    SourceJson s;
    s.id = "s-1";
    return FakeReply::json(200, s.dump());
  });
  const OrvelRun added = run({"tamsy", "source", "add", folder("d").string(), "--name", "n"});
  ASSERT_EQ(added.status, 0) << added.err;
  // False means the handler could not take the lock, so the command held it throughout the reply.
  EXPECT_FALSE(free_while_answered);
  EXPECT_EQ(map()["sources"]["s-1"]["root"], folder("d").string());
}

// ORVEL_HOME on a read-only file system (a mount of the test's own, which
// refuses root too): nothing is registered.
TEST_F(SourceRegistryTest, AHomeThatCannotBeWrittenRegistersNothing) {
  // The test is skipped where unshare is missing, or where a tmpfs cannot be mounted inside a new
  // user and mount namespace.
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare";
  ProcessRequest probe;
  probe.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "/bin/mount -t tmpfs tmpfs /mnt"};
  probe.stderr_mode = OutputMode::Capture;
  if (Result<ProcessOutput> can = run_process(probe); !can || !can->success())
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  answer_registration("s-1");
  const fs::path dir = folder("d");
  // Runs once without a lock file and once with an empty one present, on a file system that is
  // remounted read-only after the map is written.
  for (bool with_lock_file : {false, true}) {
    SCOPED_TRACE(with_lock_file ? "its lock file there" : "no lock file");
    // Inside the namespace, the shell mounts a tmpfs over home, writes an empty map, optionally
    // adds the lock file, remounts read-only, then execs the binary. $0, $1 and $2 are the binary,
    // home and the folder.
    const OrvelRun r = run_orvel_binary(
        sandbox, "/usr/bin/unshare",
        {"-rm", "/bin/sh", "-c",
         "/bin/mount -t tmpfs tmpfs \"$1\" && "
         "printf '{\"schema\":1,\"sources\":{}}' > \"$1/source-path-map.json\" && " +
             std::string(with_lock_file ? ": > \"$1/source-path-map.json.lock\" && " : "") +
             "/bin/mount -o remount,ro tmpfs \"$1\" && exec \"$0\" tamsy source add \"$2\" --name n",
         std::string(ORVEL_BINARY), home().string(), dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    // Nothing was sent in either variant, so the unwritable home is found before the registration.
    EXPECT_EQ(methods_and_paths(), Requests{});
  }
}

// A map kept elsewhere through a link is written at its target; the link stays.
TEST_F(SourceRegistryTest, AMapReachedThroughALinkIsWrittenAtItsTarget) {
  const fs::path target = sandbox.root() / "dotfiles" / "map.json";
  write(target, R"({"schema":1,"sources":{}})");
  // The map path itself is a symlink to a file in another directory.
  fs::create_symlink(target, map_path());
  answer_registration("s-1");
  const fs::path dir = folder("d");
  OrvelRun r = run({"tamsy", "source", "add", dir.string(), "--name", "n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The link survives the write, and the new entry lands in the target file.
  EXPECT_TRUE(fs::is_symlink(map_path()));
  EXPECT_EQ(ordered_json::parse(slurp(target))["sources"]["s-1"]["root"], dir.string());
}

// ---- list, show, status ----------------------------------------------------

class SourceViewsTest : public SourceRegistryTest {
 protected:
  SourceViewsTest() {
    // Three records. ready is attached and mapped to an existing folder, gone is mapped to a path
    // never created, and away has no map entry at all.
    ready.id = "aaaa1111-1";
    ready.display_name = "Notes";
    ready.attached = true;
    ready.last_attached_at = "2025-03-02T08:00:00Z";
    gone.id = "bbbb2222-2";
    gone.display_name = "Old vault";
    gone.kind = "obsidian";
    away.id = "cccc3333";
    away.display_name = "Laptop repo";
    away.kind = "git";
    write_map({{ready.id, folder("notes")}, {gone.id, sandbox.root() / "deleted"}});
    // This list reply is shared by every view test; tests that change a record serve it again.
    service.on("GET", kSourcesPath, FakeReply::json(200, source_list_json({ready, gone, away})));
  }
  SourceJson ready, gone, away;
};

// Each column is as wide as its widest cell plus two spaces, so LOCAL is padded out to "not on
// this machine". The footer speaks only of gone, the one source whose mapped root is missing.
constexpr const char* kTable =
    "ID        NAME         KIND       ATTACHED  LOCAL              \n"
    "aaaa1111  Notes        directory  yes       ready              \n"
    "bbbb2222  Old vault    obsidian   no        root missing       \n"
    "cccc3333  Laptop repo  git        no        not on this machine\n"
    "1 source will be skipped: the folder it was added from is no longer there. Add it again from "
    "its new location, or remove it.\n";

TEST_F(SourceViewsTest, ListAndStatusPairEachSourceWithItsReadiness) {
  OrvelRun list = run({"tamsy", "source", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, kTable);
  OrvelRun status = run({"tamsy", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  // status prefixes the same table with counts: 3 registered, 1 ready because only ready's folder
  // exists, and 1 attached.
  EXPECT_EQ(status.out, std::string("3 registered, 1 ready to attach, 1 attached now.\n") + kTable);
  // One list request per command, and nothing else.
  EXPECT_EQ(methods_and_paths(), (Requests{"GET /v1/tamsy/sources", "GET /v1/tamsy/sources"}));

  OrvelRun doc = run({"--json", "tamsy", "status"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  EXPECT_EQ(ordered_json::parse(doc.out), ordered_json::parse(R"({
    "registered": 3, "ready": 1, "attached": 1,
    "sources": [
      {"id": "aaaa1111-1", "display_name": "Notes", "kind": "directory", "adapter_policy": "default",
       "attached": true, "local": "ready", "attachable": true},
      {"id": "bbbb2222-2", "display_name": "Old vault", "kind": "obsidian", "adapter_policy": "default",
       "attached": false, "local": "root missing", "attachable": false},
      {"id": "cccc3333", "display_name": "Laptop repo", "kind": "git", "adapter_policy": "default",
       "attached": false, "local": "not on this machine", "attachable": false}]})"));
  // The prefix checks the key order and two-space indent, which the comparison of parsed values
  // above does not cover.
  EXPECT_TRUE(doc.out.starts_with("{\n  \"registered\": 3,\n"));
}

// Names in any script print as they are, and the columns after them start
// at one place on the screen: a wide character takes two cells, a combining
// mark none.
TEST_F(SourceViewsTest, WideAndCombiningNamesKeepTheColumnsAligned) {
  // Padding must count screen cells, not bytes. The accented name is 9 cells, the widest, so the
  // header pads NAME to 9 and the 6-cell three-character name gets 5 spaces.
  ready.display_name = "\u65e5\u672c\u8a9e";
  gone.display_name = "\U0001f389 vault";
  away.display_name = "Cafe\u0301 repo";
  service.on("GET", kSourcesPath, FakeReply::json(200, source_list_json({ready, gone, away})));
  OrvelRun list = run({"tamsy", "source", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out.starts_with(
      "ID        NAME       KIND       ATTACHED  LOCAL              \n"
      "aaaa1111  \u65e5\u672c\u8a9e     directory  yes       ready              \n"
      "bbbb2222  \U0001f389 vault   obsidian   no        root missing       \n"
      "cccc3333  Cafe\u0301 repo  git        no        not on this machine\n"))
      << list.out;
}

TEST_F(SourceViewsTest, NoSourcesSaysHowToAddOne) {
  // An empty list gets the same hint from both list and status.
  service.on("GET", kSourcesPath, FakeReply::json(200, R"({"sources":[]})"));
  const std::string empty =
      "no sources registered yet.\nAdd one with `orvel tamsy source add <path> --name <name>`.\n";
  EXPECT_EQ(run({"tamsy", "source", "list"}).out, empty);
  EXPECT_EQ(run({"tamsy", "status"}).out, empty);
  // The status document still reports zero counts and an empty array.
  EXPECT_EQ(ordered_json::parse(run({"--json", "tamsy", "status"}).out),
            ordered_json::parse(R"({"registered":0,"ready":0,"attached":0,"sources":[]})"));
}

TEST_F(SourceViewsTest, ShowPrintsTheDetailBlock) {
  service.on("GET", "/v1/tamsy/sources/aaaa1111-1", FakeReply::json(200, ready.dump()));
  service.on("GET", "/v1/tamsy/sources/bbbb2222-2", FakeReply::json(200, gone.dump()));
  OrvelRun shown = run({"tamsy", "source", "show", ready.id});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // A "last seen" line appears only when last_attached_at is set. gone has none, and its block
  // ends with the root-missing hint instead.
  EXPECT_EQ(shown.out,
            "Notes (aaaa1111)\n"
            "  id          aaaa1111-1\n"
            "  kind        directory\n"
            "  attached    yes\n"
            "  local       ready\n"
            "  policy      default\n"
            "  registered  2025-03-01T09:30:00Z\n"
            "  last seen   2025-03-02T08:00:00Z\n");
  OrvelRun missing = run({"tamsy", "source", "show", gone.id});
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.out,
            "Old vault (bbbb2222)\n"
            "  id          bbbb2222-2\n"
            "  kind        obsidian\n"
            "  attached    no\n"
            "  local       root missing\n"
            "  policy      default\n"
            "  registered  2025-03-01T09:30:00Z\n"
            "the folder it was added from is no longer there. Add it again from its new location, or "
            "remove it.\n");
}

TEST_F(SourceViewsTest, JsonListAndShowPrintTheReplyAndNeverReadTheMap) {
  // An invalid map shows which commands read it. show and list with --json still succeed, so they
  // print the reply without reading the map.
  write(map_path(), "not json");
  const std::string reply = R"({"id":"aaaa1111-1","extra":[1,{"k":null}]})";
  service.on("GET", "/v1/tamsy/sources/aaaa1111-1", FakeReply::json(200, reply));
  OrvelRun shown = run({"--json", "tamsy", "source", "show", "aaaa1111-1"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The reply is re-indented but keeps its unknown fields and their order.
  EXPECT_EQ(shown.out, ordered_json::parse(reply).dump(2) + "\n");
  OrvelRun listed = run({"--json", "tamsy", "source", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(ordered_json::parse(listed.out)["sources"].size(), 3u);

  // The text forms and the status document do read it.
  for (std::vector<std::string> args : {std::vector<std::string>{"--json", "tamsy", "status"},
                                        std::vector<std::string>{"tamsy", "source", "list"}}) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: read " + map_path().string(), 0), 0u) << r.err;
  }
}

// The not-found error that both show and remove print.
std::string not_found(const std::string& id) {
  return "Error: no source with id \"" + id +
         "\". Run `orvel tamsy source list` to see the sources on this account.\n";
}

TEST_F(SourceViewsTest, AnUnknownIdIsNotFoundAndBadIdsSendNothing) {
  // A full id (one with a "-", which no printed short id has) goes straight
  // to its request; any other is looked for in the account's list.
  EXPECT_EQ(run({"tamsy", "source", "show", "nope-1"}).err, not_found("nope-1"));
  EXPECT_EQ(run({"tamsy", "source", "remove", "nope-1", "--yes"}).err, not_found("nope-1"));
  EXPECT_EQ(run({"tamsy", "source", "show", "nope"}).err, not_found("nope"));
  EXPECT_EQ(run({"tamsy", "source", "remove", "nope", "--yes"}).err, not_found("nope"));
  // A dashed id is fetched directly and a dashless one fetches the list, so there are two requests
  // of each kind.
  EXPECT_EQ(methods_and_paths(), (Requests{"GET /v1/tamsy/sources/nope-1", "GET /v1/tamsy/sources/nope-1",
                                           "GET /v1/tamsy/sources", "GET /v1/tamsy/sources"}));

  // An empty id, "." and ".." are refused as path segments before any request is made.
  for (std::vector<std::string> args : {std::vector<std::string>{"tamsy", "source", "show", ""},
                                        std::vector<std::string>{"tamsy", "source", "show", "."},
                                        std::vector<std::string>{"tamsy", "source", "remove", "..", "--yes"}}) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: refusing path segment \"" + args[3] +
                         "\": it would address another resource than the one named\n");
  }
  // Still only the four requests from above.
  EXPECT_EQ(service.request_count(), 4u);

  // A "/" in an id stays inside its one segment.
  run({"tamsy", "source", "show", "a/../b-1"});
  // The slash is percent-encoded, so the id stays one path segment.
  EXPECT_EQ(service.last_request().path, "/v1/tamsy/sources/a%2F..%2Fb-1");
}

// ---- short ids -------------------------------------------------------------

TEST_F(SourceRegistryTest, TheShortIdThatAddPrintsShowsAndRemovesThatSource) {
  const std::string full = "625a56c9-0d4e-4b7a";
  answer_registration(full);
  OrvelRun added = run({"tamsy", "source", "add", folder("notes").string(), "--name", "Notes"});
  ASSERT_EQ(added.status, 0) << added.err;
  // The id as the user reads it off the registered line.
  const std::size_t open = added.out.find('('), close = added.out.find(')');
  ASSERT_NE(close, std::string::npos) << added.out;
  const std::string printed = added.out.substr(open + 1, close - open - 1);
  ASSERT_EQ(printed, "625a56c9");

  SourceJson mine, longer;
  mine.id = full;
  // Starts with the printed text, but prints a short id of its own.
  longer.id = "625a56c90-1";
  longer.display_name = "Other";
  // longer comes first in the list, so a prefix match would pick it; the command must match on
  // short ids instead.
  service.on("GET", kSourcesPath, FakeReply::json(200, source_list_json({longer, mine})));
  service.on("GET", kSourcesPath + std::string("/") + full, FakeReply::json(200, mine.dump()));
  service.on("DELETE", kSourcesPath + std::string("/") + full, FakeReply::text(204, ""));

  OrvelRun shown = run({"tamsy", "source", "show", printed});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("Notes (625a56c9)\n  id          " + full + "\n")) << shown.out;
  OrvelRun removed = run({"tamsy", "source", "remove", printed, "--yes"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed \"Notes\" (625a56c9) from your sources. Its files were not touched.\n");
  // show and remove each resolve the short id through the list and then fetch by full id, and
  // remove then deletes.
  EXPECT_EQ(methods_and_paths(),
            (Requests{"POST /v1/tamsy/sources", "GET /v1/tamsy/sources", "GET /v1/tamsy/sources/" + full,
                      "GET /v1/tamsy/sources", "GET /v1/tamsy/sources/" + full,
                      "DELETE /v1/tamsy/sources/" + full}));
  // The map entry that add made is dropped by remove.
  EXPECT_FALSE(map()["sources"].contains(full));
}

TEST_F(SourceRegistryTest, AShortIdSharedBySourcesIsRefusedWithTheirFullIds) {
  SourceJson first, second;
  first.id = "625a56c9-1111";
  second.id = "625a56c9-2222";
  service.on("GET", kSourcesPath, FakeReply::json(200, source_list_json({first, second})));
  const std::string refusal =
      "Error: \"625a56c9\" is the short id of 2 sources: 625a56c9-1111, 625a56c9-2222. Pass one of "
      "those full ids instead.\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"tamsy", "source", "show", "625a56c9"},
                                        std::vector<std::string>{"tamsy", "source", "remove", "625a56c9", "--yes"}}) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
  }
  // The ambiguity is found from the list alone, before any request for a single source.
  EXPECT_EQ(methods_and_paths(), (Requests{"GET /v1/tamsy/sources", "GET /v1/tamsy/sources"}));

  // A source whose whole id is the text typed is the one meant.
  SourceJson exact;
  exact.id = "625a56c9";
  // A record whose full id is exactly the typed text wins over the two that only share its short
  // id.
  service.on("GET", kSourcesPath, FakeReply::json(200, source_list_json({first, exact, second})));
  service.on("GET", "/v1/tamsy/sources/625a56c9", FakeReply::json(200, exact.dump()));
  OrvelRun r = run({"--json", "tamsy", "source", "show", "625a56c9"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ordered_json::parse(r.out)["id"], "625a56c9");
  EXPECT_EQ(service.last_request().path, "/v1/tamsy/sources/625a56c9");
}

// ---- source remove ---------------------------------------------------------

class SourceRemoveTest : public SourceRegistryTest {
 protected:
  // Every remove test can fetch and delete aaaa1111-1; tests replace the DELETE reply where they
  // need another.
  SourceRemoveTest() {
    mine.id = "aaaa1111-1";
    service.on("GET", "/v1/tamsy/sources/aaaa1111-1", FakeReply::json(200, mine.dump()));
    service.on("DELETE", "/v1/tamsy/sources/aaaa1111-1", FakeReply::text(204, ""));
  }
  SourceJson mine;
};

TEST_F(SourceRemoveTest, YesDeletesAndDropsOnlyThatEntry) {
  const fs::path other = folder("other");
  write_map({{mine.id, folder("notes")}, {"zz-9", other}});
  OrvelRun r = run({"--json", "tamsy", "source", "remove", mine.id, "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --json the result document goes to stdout and the human line to stderr.
  EXPECT_EQ(r.out, "{\n  \"status\": \"removed\",\n  \"id\": \"aaaa1111-1\"\n}\n");
  EXPECT_EQ(r.err, "removed \"Notes\" (aaaa1111) from your sources. Its files were not touched.\n");
  EXPECT_EQ(methods_and_paths(),
            (Requests{"GET /v1/tamsy/sources/aaaa1111-1", "DELETE /v1/tamsy/sources/aaaa1111-1"}));
  EXPECT_FALSE(map()["sources"].contains(mine.id));
  EXPECT_EQ(map()["sources"]["zz-9"]["root"], other.string());
  // The folder itself is still on disk after the removal.
  EXPECT_TRUE(fs::exists(sandbox.root() / "notes"));
}

TEST_F(SourceRemoveTest, AnotherMachinesSourceLeavesTheMapFileAsItWas) {
  // Unusual spacing makes any rewrite visible. Removing an id the map does not hold must not
  // rewrite the file or leave a lock file behind.
  const std::string bytes = "{ \"schema\": 1,\n \"sources\": {} }";
  write(map_path(), bytes);
  OrvelRun r = run({"tamsy", "source", "remove", mine.id, "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(map_path()), bytes);
  EXPECT_FALSE(fs::exists(home() / "source-path-map.json.lock"));

  // Without a map file nothing is created, not even the directory.
  fs::remove_all(home());
  ASSERT_EQ(run({"tamsy", "source", "remove", mine.id, "--yes"}).status, 0);
  EXPECT_FALSE(fs::exists(home()));
}

// Any success status removed the source from the account, so its entry goes
// too and the removal is told as done, whatever the reply holds; a refusal
// keeps both.
TEST_F(SourceRemoveTest, ADeleteAnyStatusAcceptedDropsTheEntryAndARefusalKeepsTheMap) {
  write_map({{mine.id, folder("notes")}});
  const std::string before = slurp(map_path());
  // A 409 on the DELETE fails the command and leaves the map byte for byte.
  service.on("DELETE", "/v1/tamsy/sources/aaaa1111-1", FakeReply::json(409, R"({"message":"in use"})"));
  OrvelRun refused = run({"tamsy", "source", "remove", mine.id, "--yes"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: Tamsy returned 409 reading the source: in use\n");
  EXPECT_EQ(slurp(map_path()), before);

  // A 200 with an unrelated body still counts as a removal.
  service.on("DELETE", "/v1/tamsy/sources/aaaa1111-1", FakeReply::json(200, R"({"message":"ok"})"));
  OrvelRun r = run({"tamsy", "source", "remove", mine.id, "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed \"Notes\" (aaaa1111) from your sources. Its files were not touched.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(map()["sources"].contains(mine.id));
}

TEST_F(SourceRemoveTest, WithoutATerminalItFailsBeforeTheDelete) {
  // Without --yes and without a terminal, only the lookup GET is sent before the failure.
  OrvelRun r = run({"tamsy", "source", "remove", mine.id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: removing a source needs confirmation, and there is no terminal to ask at. Re-run "
            "with --yes.\n");
  EXPECT_EQ(methods_and_paths(), Requests{"GET /v1/tamsy/sources/aaaa1111-1"});
}

TEST_F(SourceRemoveTest, TheTerminalAnswerDecides) {
  write_map({{mine.id, folder("notes")}});
  const std::string question =
      "Remove \"Notes\" (aaaa1111-1) from your sources? Its files are never deleted. [y/N] ";
  struct Case {
    std::string typed;
    bool removed;
  } cases[] = {{"y\n", true}, {"YES\n", true}, {" yes \n", true}, {"ye\n", false}, {"no\n", false}, {"\n", false}};
  for (const Case& c : cases) {
    const std::size_t before = service.request_count();
    // run_on_terminal waits on a pseudo-terminal until the question appears, then types the
    // answer.
    TerminalRun t = run_on_terminal(
        {{ORVEL_BINARY, "tamsy", "source", "remove", mine.id}, sandbox.env(), question, c.typed});
    EXPECT_NE(t.screen.find(question), std::string::npos) << t.screen;
    // A yes sends two requests, the GET and the DELETE; a refusal sends only the GET.
    const std::size_t sent = service.request_count() - before;
    if (c.removed) {
      EXPECT_EQ(t.status, 0) << t.screen;
      EXPECT_EQ(sent, 2u);
      EXPECT_EQ(service.last_request().method, "DELETE");
    } else {
      EXPECT_EQ(t.status, 1) << c.typed;
      EXPECT_NE(t.screen.find("Error: cancelled \u2014 nothing was removed."), std::string::npos) << t.screen;
      EXPECT_EQ(t.out, "");
      EXPECT_EQ(sent, 1u);
    }
  }
}

// A name that tries to redraw the question: a clipboard write, a title, the
// cursor moved up over the line, a carriage return, hidden text and quotes
// that would close the question's own. It stays on the question's line as
// inert text, its quotes escaped and its length cut, and the real id is shown.
TEST_F(SourceRemoveTest, AHostileNameCannotRedrawTheQuestion) {
  write_map({{mine.id, folder("notes")}});
  // The name mixes escape sequences, a bell, a backspace, a carriage return, a two-byte control, a
  // direction override and a final line feed.
  mine.display_name = "scratch\x1b]52;c;Zm9v\x07\x1b]0;t\x07\x1b[1A\x1b[2K\rRemove \"scratch-copy\" (src_9)\x1b[8m\b\xc2\x9b"
                      "2J\u202e\n";
  service.on("GET", "/v1/tamsy/sources/aaaa1111-1", FakeReply::json(200, mine.dump()));
  TerminalRun t = run_on_terminal(
      {{ORVEL_BINARY, "tamsy", "source", "remove", mine.id}, sandbox.env(), "[y/N] ", "n\n"});
  EXPECT_EQ(t.status, 1) << t.screen;
  // None of the steering bytes reaches the screen.
  for (std::string_view steering : {"\x1b", "\x07", "\b", "\xc2\x9b", "\u202e"})
    EXPECT_EQ(t.screen.find(steering), std::string::npos) << t.screen;
  // The sequence that each control character is replaced with in the expected question.
  const std::string r = "\xEF\xBF\xBD";
  // Expected: every control character is replaced, the inner quotes are backslash-escaped, the
  // name is cut and ends with a mark, and the real id follows.
  EXPECT_NE(t.screen.find("Remove \"scratch" + r + "]52;c;Zm9v" + r + r + "]0;t" + r + r + "[1A" + r + "[2K" + r +
                          "Remove \\\"scratch-copy\\\" (\u2026\" (aaaa1111-1) from your sources? Its files are never "
                          "deleted. [y/N] "),
            std::string::npos)
      << t.screen;
  EXPECT_EQ(methods_and_paths(), Requests{"GET /v1/tamsy/sources/aaaa1111-1"});
  // The "n" answer removed nothing, so the entry is still mapped.
  EXPECT_TRUE(map()["sources"].contains(mine.id));
}

// However long the name and however many quotes it holds, the question is
// one line that ends with the id the deletion goes to.
TEST_F(SourceRemoveTest, AHugeNameOfQuotesLeavesTheQuestionOneShortLine) {
  write_map({{mine.id, folder("notes")}});
  // About a million double quotes, each of which would be escaped if kept.
  mine.display_name = std::string(1 << 20, '"');
  service.on("GET", "/v1/tamsy/sources/aaaa1111-1", FakeReply::json(200, mine.dump()));
  const std::string tail = "\" (aaaa1111-1) from your sources? Its files are never deleted. [y/N] ";
  TerminalRun t = run_on_terminal({{ORVEL_BINARY, "tamsy", "source", "remove", mine.id}, sandbox.env(), tail, "n\n"});
  EXPECT_EQ(t.status, 1) << t.screen.substr(0, 500);
  const std::size_t start = t.screen.find("Remove \"");
  const std::size_t end = t.screen.find(tail);
  ASSERT_NE(start, std::string::npos) << t.screen.substr(0, 500);
  ASSERT_NE(end, std::string::npos) << t.screen.substr(0, 500);
  // The question runs from its opening "Remove" to the end of the fixed tail.
  const std::string question = t.screen.substr(start, end + tail.size() - start);
  EXPECT_EQ(question.find_first_of("\r\n"), std::string::npos);
  // display_width counts terminal cells, so the whole line must fit in 200 of them.
  EXPECT_LE(display_width(question), 200u) << question;
  EXPECT_EQ(methods_and_paths(), Requests{"GET /v1/tamsy/sources/aaaa1111-1"});
}

}  // namespace
}  // namespace orvel::testing
