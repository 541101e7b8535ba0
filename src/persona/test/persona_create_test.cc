// The document `persona create` prints: replies and operation ids as given,
// and the follow-up commands quoted so that pasting them runs exactly them.

#include "src/persona/persona_create.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

using cli::GitIdentityScope;
using cli::MergeCapability;
using Json = nlohmann::ordered_json;

// The baseline input every plan test starts from: slug, display name, e-mail and the merge
// capability alone, with no key path, grants or Git identity, so each test sets only what it
// checks.
PersonaCreateInput ops_bot() {
  PersonaCreateInput input;
  input.slug = "ops-bot";
  input.display_name = "Ops Bot";
  input.email = "ops@example.com";
  input.capabilities = {MergeCapability::kMerge};
  return input;
}

// The persona and verification replies are fixed and copied into the plan as given; `id` is passed
// apart from the reply's own "p1", so a test that passes another id sees it in the --grant
// argument of the grant commands.
Json plan_for(const PersonaCreateInput& input, std::string_view id = "p1") {
  return persona_create_plan(Json::parse(R"({"id": "p1", "slug": "ops-bot"})"),
                             Json::parse(R"({"status": "sent"})"), id, "op-1",
                             "op-1:email-verification", input);
}

// Compares the whole text of dump(2), so it pins the order of keys as well as their values.
// kMainFf and kTags read main-ff and tags in the command but main_ff and tags in setup. With no
// key path, the command carries the placeholder PATH while setup holds mode deferred and key_path
// null.
TEST(PersonaCreatePlan, WholeDocumentWithGrantsAndIdentity) {
  PersonaCreateInput input = ops_bot();
  input.merge_grants = {"acme/api"};
  input.capabilities = {MergeCapability::kMainFf, MergeCapability::kTags};
  input.git_identity = GitIdentityScope::kWorktree;
  EXPECT_EQ(plan_for(input).dump(2), R"({
  "persona": {
    "id": "p1",
    "slug": "ops-bot"
  },
  "verification": {
    "status": "sent"
  },
  "operation_ids": {
    "persona_create": "op-1",
    "email_verification": "op-1:email-verification"
  },
  "next": {
    "step": "verify_email",
    "message": "Check the persona inbox before creating credentials.",
    "git_cert_command": "orvel auth git-cert --persona ops-bot --key-path PATH",
    "merge_grants_command": [
      "orvel persona merge-grants acme/api --grant p1 --capability main-ff --capability tags"
    ],
    "git_identity_command": {
      "scope": "worktree",
      "message": "Set local Git identity after credentials are issued.",
      "persona_id": "p1"
    }
  },
  "setup": {
    "git_cert": {
      "mode": "deferred",
      "key_path": null,
      "status": "after_email_verification_and_key_path_chosen"
    },
    "merge_grants": {
      "mode": "selected_repos",
      "repos": [
        "acme/api"
      ],
      "capabilities": [
        "main_ff",
        "tags"
      ],
      "status": "after_email_verification_and_repo_admin_check"
    },
    "git_identity": {
      "scope": "worktree",
      "status": "manual_after_credentials"
    }
  }
})");
}

TEST(PersonaCreatePlan, GitCertCommandQuotesWhatAShellWouldSplit) {
  struct Case {
    const char* slug;
    std::optional<std::string> key_path;
    const char* command;
  };
  // Traced: /home/o'neil/id is wrapped in single quotes and its own quote becomes '\'' (close,
  // escaped quote, reopen), giving '/home/o'\''neil/id'. Words with no space or shell character
  // stay bare. An empty path becomes '' so the shell still passes an argument, and a quoted
  // ~/.ssh/id keeps its tilde unexpanded.
  const Case cases[] = {
      {"ops-bot", std::nullopt, "orvel auth git-cert --persona ops-bot --key-path PATH"},
      {"ops-bot", "/home/a b/id", "orvel auth git-cert --persona ops-bot --key-path '/home/a b/id'"},
      {"ops-bot", "/home/o'neil/id",
       "orvel auth git-cert --persona ops-bot --key-path '/home/o'\\''neil/id'"},
      {"ops bot", "~/.ssh/id", "orvel auth git-cert --persona 'ops bot' --key-path '~/.ssh/id'"},
      // A path named PATH reads like the placeholder; `setup` tells them apart.
      {"$(id)", "PATH", "orvel auth git-cert --persona '$(id)' --key-path PATH"},
      {"ops-bot", "", "orvel auth git-cert --persona ops-bot --key-path ''"},
  };
  for (const Case& c : cases) {
    PersonaCreateInput input = ops_bot();
    input.slug = c.slug;
    input.git_cert_key_path = c.key_path;
    const Json plan = plan_for(input);
    EXPECT_EQ(plan["next"]["git_cert_command"], c.command);
    const Json& git_cert = plan["setup"]["git_cert"];
    // Any given path, even PATH or the empty string, gives mode key_path with the path exactly as
    // given and a status that no longer waits for a path; only an unset one is deferred.
    if (c.key_path) {
      EXPECT_EQ(git_cert, Json({{"mode", "key_path"},
                                {"key_path", *c.key_path},
                                {"status", "after_email_verification"}}));
    } else {
      EXPECT_EQ(git_cert["mode"], "deferred");
    }
  }
}

TEST(PersonaCreatePlan, MergeGrantCommandsOnePerRepositoryInOrder) {
  PersonaCreateInput input = ops_bot();
  // Duplicates stay: there is one command per list entry in the given order, each carrying the
  // capabilities in input order, and the persona id is quoted like any other argument.
  input.merge_grants = {"acme/web", "acme/api", "acme/web"};
  input.capabilities = {MergeCapability::kVarnoIntegrator, MergeCapability::kMerge};
  const Json plan = plan_for(input, "id with space");
  const std::string tail = " --grant 'id with space' --capability varno-integrator --capability merge";
  EXPECT_EQ(plan["next"]["merge_grants_command"],
            Json({"orvel persona merge-grants acme/web" + tail,
                  "orvel persona merge-grants acme/api" + tail,
                  "orvel persona merge-grants acme/web" + tail}));
  EXPECT_EQ(plan["setup"]["merge_grants"]["capabilities"], Json({"varno_integrator", "merge"}));
}

TEST(PersonaCreatePlan, MergeGrantModes) {
  struct Case {
    const char* what;
    std::vector<std::string> repos;
    bool all;
    Json command;
    const char* mode;
  };
  const Json all_repos = {
      {"mode", "all_current_repos"},
      {"message",
       "Grant merge access from the UI or run per-repo commands after inherited repos load."}};
  // With no repositories and no all flag the command list is empty and mode is none; the all flag
  // replaces the commands with one object holding a message, whatever repositories were given.
  const Case cases[] = {
      {"no repositories", {}, false, Json::array(), "none"},
      {"all repositories", {}, true, all_repos, "all_current_repos"},
      // The command line refuses this pair; the plan still keeps the list.
      {"all repositories and a list", {"acme/api", "acme/web"}, true, all_repos,
       "all_current_repos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PersonaCreateInput input = ops_bot();
    input.merge_grants = c.repos;
    input.merge_all_current_repos = c.all;
    const Json plan = plan_for(input);
    EXPECT_EQ(plan["next"]["merge_grants_command"], c.command);
    EXPECT_EQ(plan["setup"]["merge_grants"]["mode"], c.mode);
    // Setup's repos repeats the input list, even in all_current_repos mode, where the commands
    // ignore it.
    EXPECT_EQ(plan["setup"]["merge_grants"]["repos"], Json(c.repos));
  }
}

TEST(PersonaCreatePlan, GitIdentityNoneHasNoCommand) {
  const Json plan = plan_for(ops_bot());
  // The key must exist before it is read: the plan is const, nlohmann's const operator[] is
  // undefined for a missing key, and this also tells a null value from an absent one.
  ASSERT_TRUE(plan["next"].contains("git_identity_command"));
  EXPECT_TRUE(plan["next"]["git_identity_command"].is_null());
  EXPECT_EQ(plan["setup"]["git_identity"]["scope"], "none");
  for (auto [scope, name] : {std::pair{GitIdentityScope::kRepo, "repo"},
                             std::pair{GitIdentityScope::kGlobal, "global"}}) {
    PersonaCreateInput input = ops_bot();
    input.git_identity = scope;
    const Json set = plan_for(input);
    EXPECT_EQ(set["next"]["git_identity_command"]["scope"], name);
    EXPECT_EQ(set["setup"]["git_identity"]["scope"], name);
  }
}

}  // namespace
}  // namespace orvel
