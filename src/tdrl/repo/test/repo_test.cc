// `tdrl repo` through the binary: the one request each verb sends, the one
// status that answers it, and the refusals that send nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/tdrl/test/tindrel_fixture.h"

namespace orvel::testing {
namespace {

// A reply with every listing key filled, so the create table shows all five columns.
constexpr const char* kRepo = R"({"owner":"acme","name":"w","is_public":true,"default_branch":"main","git_url":"g"})";
// Has is_public false and auto-delete true. The settings-change tests expect these values whatever
// they set, which shows the output comes from the read-back GET, not from the request.
constexpr const char* kSettingsReply = R"({"owner":"acme","name":"w","is_public":false,"auto_delete_merged_branches":true})";

using RepoTest = TindrelTest;

// One verb's expected exchange: the arguments after "repo", the request it must send, the status
// and body the fake service answers with, and the expected standard output.
struct Verb {
  std::vector<std::string> args;
  std::string method, path, body;  // body: empty for none
  int status;
  const char* reply;
  // Empty only for the create whose reply lacks owner; a warning on standard error is expected
  // instead.
  std::string out;
};

// A read is answered by its one status; a change by any success status,
// since the service acted on it whichever it sends.
TEST_F(RepoTest, EachVerbSendsItsRequestAndAcceptsItsStatus) {
  // Delete prints "other/x" from its reply, while restore prints its own argument whatever its
  // reply holds. Reap-branch sends the "/" in the branch name encoded as %2F, so the branch stays
  // one path segment.
  const Verb verbs[] = {
      {{"list"}, "GET", "/internal/repos", "", 200, "[]", "OWNER  NAME  VISIBILITY  DEFAULT  GIT_URL\n"},
      {{"create", "my repo/x", "--private"}, "POST", "/internal/repos",
       R"({"name":"my repo/x","is_public":false})", 201, kRepo,
       "OWNER  NAME  VISIBILITY  DEFAULT  GIT_URL\nacme   w     public      main     g      \n"},
      // A reply that does not name the repository shows none: the warning says it was created.
      {{"create", "n"}, "POST", "/internal/repos", R"({"name":"n","is_public":true})", 201, R"({"name":"n"})", ""},
      {{"delete", "acme/w", "--confirm", "acme/w"}, "POST", "/v1/repos/acme/w/delete", "{}", 200,
       R"({"owner":"other","name":"x","purge_after":"T"})",
       "Scheduled other/x for permanent deletion at T.\n"
       "Restore before then: orvel tdrl repo restore other/x\n"},
      {{"restore", "acme/w"}, "POST", "/v1/repos/acme/w/restore", "{}", 200,
       R"({"owner":"other","name":"x"})", "Restored acme/w.\n"},
      {{"get-visibility", "acme/w"}, "GET", "/v1/repos/acme/w/settings", "", 200, kSettingsReply,
       "acme/w private\n"},
      {{"get-auto-delete-merged-branches", "acme/w"}, "GET", "/v1/repos/acme/w/settings", "", 200,
       kSettingsReply, "auto-delete merged branches: on\n"},
      {{"reap-branch", "acme/w", "feature/x", "--expected-tip", "abc"}, "POST",
       "/internal/repos/acme/w/reap-branch/feature%2Fx", R"({"expected_tip":"abc"})", 200,
       R"({"deleted":true})", "{\n  \"deleted\": true\n}\n"},
      {{"pending-deletion"}, "GET", "/v1/repos/deletion-pending", "", 200, R"({"repos":[]})",
       "OWNER  NAME  PERMANENT DELETION\n"},
  };
  for (const Verb& v : verbs) {
    // Each verb runs twice: with its own status, then with the other of 200 and 201. A GET
    // answered with the other status must fail, while a POST is accepted with either.
    for (int status : {v.status, v.status == 200 ? 201 : 200}) {
      service.on(v.method, v.path, FakeReply::json(status, v.reply));
      // Counting from here makes each run prove that it sent exactly one request.
      const std::size_t before = service.request_count();
      OrvelRun r = run([&] {
        std::vector<std::string> args{"repo"};
        args.insert(args.end(), v.args.begin(), v.args.end());
        return args;
      }());
      ASSERT_EQ(service.request_count(), before + 1) << v.args[0];
      RecordedRequest sent = service.last_request();
      EXPECT_EQ(sent.method + " " + sent.path, v.method + " " + v.path);
      // None of these runs sends a query; pending-deletion without `--cursor` adds none.
      EXPECT_EQ(sent.query, std::nullopt) << v.args[0];
      EXPECT_EQ(sent.body, v.body) << v.args[0];
      EXPECT_EQ(sent.header("authorization"), "Bearer tok");
      // No POST carries an idempotency key.
      EXPECT_EQ(sent.header("idempotency-key"), std::nullopt);
      // A change is shown from what its reply holds, whatever success
      // status brought it.
      if (status == v.status || v.method == "POST") {
        EXPECT_EQ(r.status, 0) << v.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, v.out) << v.args[0];
        // The warning names the status actually received, so it differs between the two runs.
        if (v.out.empty()) {
          EXPECT_EQ(r.err, "warning: the repository n was created (Tindrel answered " + std::to_string(status) +
                               "), but what it recorded is not shown: the reply holds no `owner`; the reply's "
                               "`name` is n; see it with `orvel tdrl repo list`\n");
        } else {
          EXPECT_EQ(r.err, "") << v.args[0];
        }
      } else {
        EXPECT_EQ(r.status, 1) << v.args[0];
        EXPECT_EQ(r.out, "");
        // `rfind` at position 0 checks a prefix: the status comes first, followed by text taken
        // from the reply.
        EXPECT_EQ(r.err.rfind("Error: Tindrel API returned " + std::to_string(status) + ": ", 0), 0u)
            << r.err;
      }
    }
  }
}

// An empty reply holds nothing to print as JSON: the warning names the
// listing that shows the repository, while a text form in the command's own
// words needs nothing of the reply.
TEST_F(RepoTest, AnEmptyReplyNamesTheListingThatShowsTheRepository) {
  const struct {
    std::vector<std::string> args;
    std::string path, accepted, listing, text;
  } changes[] = {
      {{"delete", "acme/w", "--confirm", "acme/w"}, "/v1/repos/acme/w/delete", "acme/w was scheduled for deletion",
       "orvel tdrl repo pending-deletion", ""},
      {{"restore", "acme/w"}, "/v1/repos/acme/w/restore", "acme/w was restored", "orvel tdrl repo list",
       "Restored acme/w.\n"},
  };
  // Both changes are answered 204 with an empty body, and both output modes are tried.
  for (const auto& c : changes) {
    service.on("POST", c.path, FakeReply::text(204, ""));
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.args[0] + (json ? " --json" : ""));
      std::vector<std::string> args{"repo"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // `--json` goes before "repo" because it is a global flag.
      if (json) args.insert(args.begin(), "--json");
      OrvelRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      // Restore has a text form built from its arguments, so it prints normally. Delete has none,
      // so it, and restore with `--json`, fall to the warning.
      if (!json && !c.text.empty()) {
        EXPECT_EQ(r.out, c.text);
        EXPECT_EQ(r.err, "");
        continue;
      }
      EXPECT_EQ(r.out, "");
      // The warning joins the plan's accepted text, the received status and its check command.
      EXPECT_EQ(r.err, "warning: " + c.accepted + " (Tindrel answered 204), but what it recorded is not shown: the "
                       "reply is empty; see it with `" + c.listing + "`\n");
    }
  }
}

TEST_F(RepoTest, SettingsChangesAreReadBackAfterAnySuccess) {
  struct Case {
    std::vector<std::string> args;
    std::string body, out;
  } cases[] = {
      {{"set-visibility", "acme/w", "public"}, R"({"visibility":"public"})", "acme/w private\n"},
      {{"set-visibility", "acme/w", "private"}, R"({"visibility":"private"})", "acme/w private\n"},
      {{"set-auto-delete-merged-branches", "acme/w", "off"}, R"({"auto_delete_merged_branches":false})",
       "auto-delete merged branches: on\n"},
  };
  // Registered once for every case; the read-back never changes.
  service.on("GET", "/v1/repos/acme/w/settings", FakeReply::json(200, kSettingsReply));
  for (const Case& c : cases) {
    std::vector<std::string> args{"repo"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    // 204 with no body, the usual answer to a settings change.
    service.on("PATCH", "/v1/repos/acme/w/settings", FakeReply::json(204, ""));
    std::size_t before = service.request_count();
    OrvelRun changed = run(args);
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.out, c.out);
    auto requests = service.requests();
    // Exactly two requests are sent: the PATCH carrying the change, then the GET that reads it
    // back.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "PATCH");
    EXPECT_EQ(requests[before].body, c.body);
    EXPECT_EQ(requests[before + 1].method, "GET");

    // A 200 with a body is as much a change; what is shown is still what is
    // read back.
    service.on("PATCH", "/v1/repos/acme/w/settings", FakeReply::json(200, R"({"is_public":true})"));
    before = service.request_count();
    OrvelRun answered = run(args);
    EXPECT_EQ(answered.status, 0) << answered.err;
    EXPECT_EQ(answered.out, c.out);
    EXPECT_EQ(service.request_count(), before + 2);

    // Refused, it is not read back.
    service.on("PATCH", "/v1/repos/acme/w/settings", FakeReply::json(403, R"({"message":"admins only"})"));
    before = service.request_count();
    OrvelRun refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: Tindrel API returned 403: admins only\n");
    // Only the PATCH was sent; the failed step ends the plan before the GET.
    EXPECT_EQ(service.request_count(), before + 1);
  }
}

// Every check here is made while the plan is built, so the request count stays 0 across all cases.
TEST_F(RepoTest, RefusedConfirmationsAndRepositoryFormsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"delete", "acme/widgets", "--confirm", "acme/Widgets"},
       "Error: --confirm must exactly match acme/widgets\n"},
      {{"delete", "acme/widgets", "--confirm", "acme/widgets "},
       "Error: --confirm must exactly match acme/widgets\n"},
      {{"delete", "acme/widgets", "--confirm", "acme/widgets/"},
       "Error: --confirm must exactly match acme/widgets\n"},
      {{"delete", "acme", "--confirm", "acme"}, "Error: repository must be in owner/name form\n"},
      {{"restore", "acme/"}, "Error: repository must be in owner/name form\n"},
      {{"set-visibility", "a/b/c", "public"}, "Error: repository must be in owner/name form\n"},
      {{"reap-branch", "acme", "b", "--expected-tip", "t"},
       "Error: repository must be in owner/name form\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"repo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(RepoTest, PendingDeletionSendsItsCursorAndPrintsTheNextPageCommand) {
  service.on("GET", "/v1/repos/deletion-pending",
             FakeReply::json(200, R"({"repos":[{"owner":"a","name":"b","purge_after":"T"}],"next_cursor":"n 2"})"));
  OrvelRun first = run({"repo", "pending-deletion", "--cursor", "c1"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "OWNER  NAME  PERMANENT DELETION\n"
            "a      b     T                 \n"
            "Next page: orvel tdrl repo pending-deletion --cursor 'n 2'\n");
  OrvelRun empty = run({"repo", "pending-deletion", "--cursor", ""});
  EXPECT_EQ(empty.status, 0) << empty.err;
  // An empty `--cursor` is still sent, as a `cursor` parameter with no value.
  EXPECT_EQ(sent(), (Sent{"GET /v1/repos/deletion-pending?cursor=c1",
                          "GET /v1/repos/deletion-pending?cursor="}));

  service.on("GET", "/v1/repos/deletion-pending",
             FakeReply::json(200, R"({"repos":[{"owner":"a","name":"b"}],"next_cursor":"c"})"));
  OrvelRun broken = run({"repo", "pending-deletion"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // The row lacks purge_after, so nothing is printed even though a next cursor is present.
  EXPECT_EQ(broken.err, "Error: repository response missing purge_after\n");
}

TEST_F(RepoTest, AnAgentPersonaTakesNoOperatorAction) {
  sandbox.store_persona_credential("bot", "bot-tok");
  sandbox.set_env("ORVEL_AGENT", "bot");
  // With ORVEL_AGENT naming a persona that has a stored credential and ORVEL_TOKEN empty, requests
  // must use the persona's token.
  sandbox.set_env("ORVEL_TOKEN", "");
  const std::vector<std::vector<std::string>> operator_actions = {
      {"settings", "get"},
      {"release", "list", "acme/w"},
      {"release", "show", "acme/w", "v1"},
      {"release", "create", "acme/w", "--version", "v1", "--target-sha", "abcdef0"},
      {"release", "upload", "acme/w", "v1", "--platform", "p", "--file", "f"},
      {"release", "publish", "acme/w", "v1"},
      {"repo", "pending-deletion"},
      {"repo", "delete", "acme/w", "--confirm", "acme/w"},
      {"repo", "restore", "acme/w"},
      {"repo", "set-visibility", "acme/w", "public"},
      {"repo", "set-auto-delete-merged-branches", "acme/w", "on"},
  };
  // Each operator action is refused with the same fixed error, before any request is made.
  for (const auto& args : operator_actions) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, "Error: operator action \xE2\x80\x94 run without ORVEL_AGENT\n") << args[1];
  }
  EXPECT_EQ(service.request_count(), 0u);

  service.on("GET", "/internal/repos", FakeReply::json(200, "[]"));
  service.on("GET", "/v1/repos/acme/w/settings", FakeReply::json(200, kSettingsReply));
  // The create reply "[]" names no repository, yet the run still exits 0, as any accepted change
  // whose reply cannot be shown does.
  service.on("POST", "/internal/repos", FakeReply::json(201, "[]"));
  service.on("POST", "/internal/repos/acme/w/reap-branch/b", FakeReply::json(200, "{}"));
  const std::vector<std::vector<std::string>> persona_actions = {
      {"repo", "list"},
      {"repo", "create", "n"},
      {"repo", "get-visibility", "acme/w"},
      {"repo", "get-auto-delete-merged-branches", "acme/w"},
      {"repo", "reap-branch", "acme/w", "b", "--expected-tip", "t"},
  };
  for (const auto& args : persona_actions) {
    OrvelRun r = run(args);
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    // "bot-tok" proves the persona credential was used, not the default token.
    EXPECT_EQ(service.last_request().header("authorization"), "Bearer bot-tok") << args[1];
  }
}

}  // namespace
}  // namespace orvel::testing
