// `tdrl settings` and the group's help through the binary: what is sent, in
// what order, and what the user reads. What the parser alone answers is read
// in this process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/tdrl/test/tindrel_fixture.h"

namespace orvel::testing {
namespace {

// The fake answers both the PATCH and the GET on this path; requests are compared with the leading
// slash.
constexpr const char* kSettings = "/v1/settings";

using SettingsTest = TindrelTest;

// Each case runs set with different flags. The PATCH body must hold only the flags given, always
// with enabled before days: "--freshness-days 10 --branch-freshness off" still sends enabled
// first. The output is always the GET's 14 days and never the PATCH reply.
TEST_F(SettingsTest, SetSendsOnlyTheGivenKeysThenShowsTheSettingsReadBack) {
  struct Case {
    std::vector<std::string> args;
    // The exact JSON text the PATCH must carry.
    std::string body;
  } cases[] = {
      {{"--freshness-days", "10"}, R"({"branch_freshness_threshold_days":10})"},
      {{"--freshness-days", "10", "--branch-freshness", "off"},
       R"({"branch_freshness_enabled":false,"branch_freshness_threshold_days":10})"},
      {{"--branch-freshness", "on"}, R"({"branch_freshness_enabled":true})"},
      {{"--freshness-days", "1"}, R"({"branch_freshness_threshold_days":1})"},
      {{"--freshness-days", "4294967295"}, R"({"branch_freshness_threshold_days":4294967295})"},
  };
  // The loop registers nothing more, so these two replies answer all five cases.
  service.on("PATCH", kSettings, FakeReply::json(200, R"({"patched":"not shown"})"));
  service.on("GET", kSettings,
             FakeReply::json(200, R"({"branch_freshness_enabled":true,"branch_freshness_threshold_days":14})"));
  for (const Case& c : cases) {
    // This is the number of requests recorded by earlier cases; this case's two requests are read
    // from this index on.
    const std::size_t before = service.request_count();
    std::vector<std::string> args{"settings", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    OrvelRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "branch freshness: on\nthreshold: 14 days\n");
    auto requests = service.requests();
    // Exactly one PATCH and then one GET per case; 4294967295 is sent as given, with no extra
    // request.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "PATCH");
    EXPECT_EQ(requests[before].body, c.body);
    EXPECT_EQ(requests[before + 1].method + " " + requests[before + 1].path, "GET /v1/settings");
  }
}

// The change is answered by any success status, since the service acted on
// it whichever it sends; the read by 200 alone.
TEST_F(SettingsTest, AnySuccessAnswersTheChangeAndOnlyA200TheRead) {
  // A 204 with an empty body still counts as a done change; the text comes only from the GET that
  // follows.
  service.on("PATCH", kSettings, FakeReply::json(204, ""));
  service.on("GET", kSettings,
             FakeReply::json(200, R"({"branch_freshness_enabled":true,"branch_freshness_threshold_days":14})"));
  OrvelRun patched = run({"settings", "set", "--branch-freshness", "on"});
  EXPECT_EQ(patched.status, 0) << patched.err;
  EXPECT_EQ(patched.out, "branch freshness: on\nthreshold: 14 days\n");
  // sent() lists every request since the fixture began, which here is just these two.
  EXPECT_EQ(sent(), (Sent{"PATCH /v1/settings", "GET /v1/settings"}));

  // This run's change meets a 409, which must end the command before any read-back.
  service.on("PATCH", kSettings, FakeReply::json(409, R"({"message":"locked"})"));
  OrvelRun refused = run({"settings", "set", "--branch-freshness", "on"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: Tindrel API returned 409: locked\n");
  // The refused change adds only its PATCH, making three requests; no GET follows.
  EXPECT_EQ(sent().size(), 3u);

  // A 201 on the read is an error even though it is a success status.
  service.on("GET", kSettings, FakeReply::json(201, R"({"message":"odd"})"));
  OrvelRun got = run({"settings", "get"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "Error: Tindrel API returned 201: odd\n");
  // When the read fails, nothing reaches stdout.
  EXPECT_EQ(got.out, "");
}

// The text form falls back per key, while the JSON form shows the same reply unchanged. "yes" is
// not a boolean, so it reads as off; -2 and 2.5 are not unsigned, so they read as 3; [true] is not
// an object, so both defaults apply.
TEST_F(SettingsTest, KeysOfAnotherTypeReadAsOffAndThreeDaysWhileJsonShowsTheReplyUnchanged) {
  struct Case {
    const char* reply;
    const char* text;
  } cases[] = {
      {R"({"branch_freshness_enabled":true})", "branch freshness: on\nthreshold: 3 days\n"},
      {R"({"branch_freshness_enabled":"yes","branch_freshness_threshold_days":-2})",
       "branch freshness: off\nthreshold: 3 days\n"},
      {R"({"branch_freshness_threshold_days":2.5})", "branch freshness: off\nthreshold: 3 days\n"},
      {R"({"branch_freshness_threshold_days":0})", "branch freshness: off\nthreshold: 0 days\n"},
      {R"([true])", "branch freshness: off\nthreshold: 3 days\n"},
  };
  for (const Case& c : cases) {
    service.on("GET", kSettings, FakeReply::json(200, c.reply));
    OrvelRun text = run({"settings", "get"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, c.text) << c.reply;
    OrvelRun json = run({"--json", "settings", "get"});
    // The expected JSON output is the reply parsed, dumped with a two-space indent and ended with
    // a newline, so keys of the wrong type pass through untouched.
    EXPECT_EQ(json.out, nlohmann::ordered_json::parse(c.reply).dump(2) + "\n") << c.reply;
  }
}

// Exit 1 is the runner's own refusal and exit 2 is the parser's; each is matched by a prefix of
// stderr.
TEST_F(SettingsTest, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"settings", "set"}, 1, "Error: set requires --branch-freshness or --freshness-days\n"},
      {{"settings", "set", "--freshness-days", "0"}, 2, "error: invalid value '0'"},
      {{"settings", "set", "--freshness-days", "4294967296"}, 2, "error: invalid value"},
      {{"settings", "set", "--branch-freshness", "On"}, 2, "error: invalid value 'On'"},
      {{"settings"}, 2, "Manage Tindrel account settings"},
      {{}, 2, "Manage Tindrel product commands"},
      {{"repo"}, 2, "Manage repositories"},
      {{"repo", "set-visibility", "acme/w", "Public"}, 2, "error: invalid value 'Public'"},
      {{"repo", "set-auto-delete-merged-branches", "acme/w", "yes"}, 2, "error: invalid value 'yes'"},
      {{"repo", "delete", "acme/w"}, 2, "error: the following required arguments were not provided"},
      {{"repo", "reap-branch", "acme/w", "b"}, 2,
       "error: the following required arguments were not provided"},
      {{"repo", "create"}, 2, "error: the following required arguments were not provided"},
      {{"release"}, 2, "Manage repository releases"},
      {{"release", "create", "acme/w", "--target-sha", "abcdef0"}, 2,
       "error: the following required arguments were not provided"},
      {{"release", "create", "acme/w", "v1", "--version", "v1", "--target-sha", "abcdef0"}, 2,
       "error: unexpected argument 'v1'"},
      {{"release", "upload", "acme/w", "v1", "--platform", "linux-x64"}, 2,
       "error: the following required arguments were not provided"},
      {{"release", "show", "acme/w"}, 2, "error: the following required arguments were not provided"},
  };
  for (const Case& c : cases) {
    // The runner's refusal needs the program; the parser's are read here.
    OrvelRun r = c.status == 2 ? parse(c.args) : run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind starting at 0 can only match at the start, so this checks that err begins with
    // err_start.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  // The program that prints the parser's refusal exits with it.
  const Case& usage = cases[1];
  // cases[1] is "--freshness-days 0"; running it through the binary confirms that the exit code 2
  // survives outside the parser.
  OrvelRun r = run(usage.args);
  EXPECT_EQ(r.status, usage.status) << r.err;
  EXPECT_EQ(r.err.rfind(usage.err_start, 0), 0u) << r.err;
  // Across every case and the extra run, no request reached the service, not even for the runner's
  // refusal in cases[0].
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(SettingsTest, HelpListsTheSubGroupsAndVerbsInOrderWithTheirTexts) {
  // Root help must list the four sub-groups next to each other, in this order, with aligned
  // columns.
  OrvelRun root = run({"--help"});
  EXPECT_NE(root.out.find("  settings  Manage Tindrel account settings\n"
                          "  repo      Manage repositories\n"
                          "  diff      Manage diffs\n"
                          "  release   Manage repository releases\n"),
            std::string::npos)
      << root.out;

  OrvelRun repo = parse({"repo", "--help"});
  std::size_t at = 0;
  // Each line is searched for from the start of the previous match, so the repo verbs must appear
  // in this order.
  for (const char* line : {
           "  list\n          List repositories owned by the current user\n",
           "  pending-deletion\n",
           "  create\n          Create a repository. An agent persona acts as its parent user, so "
           "the repository is owned by \xE2\x80\x94 and charged to \xE2\x80\x94 that parent\n",
           "  delete\n", "  restore\n", "  get-visibility\n", "  set-visibility\n",
           "  get-auto-delete-merged-branches\n", "  set-auto-delete-merged-branches\n",
           "  reap-branch\n          Compare-and-delete one remote branch observed at an exact tip\n"}) {
    std::size_t found = repo.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << repo.out;
    at = found;
  }

  struct Verb {
    const char* verb;
    const char* line;
  } verbs[] = {
      {"delete", "  <OWNER/REPO>  Repository in OWNER/REPO form. Requires personal owner or team admin access\n"},
      {"delete", "--confirm <OWNER/REPO>  Type the exact OWNER/REPO again to confirm staging for deletion\n"},
      {"restore", "  <OWNER/REPO>  Repository in OWNER/REPO form. Requires personal owner or team admin access\n"},
      {"get-visibility", "  <OWNER/REPO>  Repository in OWNER/REPO form\n"},
      {"reap-branch", "--expected-tip <EXPECTED_TIP>"},
      {"pending-deletion", "--cursor <CURSOR>"},
  };
  // Each verb's own help is parsed in this process and must contain its line; delete is checked
  // twice, once for its positional and once for --confirm.
  for (const Verb& v : verbs) {
    OrvelRun help = parse({"repo", v.verb, "--help"});
    EXPECT_NE(help.out.find(v.line), std::string::npos) << v.verb << "\n" << help.out;
  }
}

}  // namespace
}  // namespace orvel::testing
