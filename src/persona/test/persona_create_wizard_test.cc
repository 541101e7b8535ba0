// How `persona create` completes its input: strictly from the command line,
// or with `--wizard` by asking on standard error, one line per answer.

#include "src/persona/persona_create_wizard.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "test/support/scripted_terminal.h"
#include "test/support/stdin_from.h"

namespace orvel {
namespace {

using cli::GitIdentityScope;
using cli::MergeCapability;
using cli::PersonaCreateArgs;
using testing::ScriptedTerminal;

// Each prompt is written as is, with no line feed; a refusal for an unanswered question quotes its
// text up to the parenthesised default, or up to the colon where there is none.
const char* const kSlugQ = "Persona slug: ";
const char* const kNameQ = "Display name: ";
const char* const kEmailQ = "Persona email: ";
const char* const kIconQ = "Icon key (navigator, scribe, \u2026) [auto] (auto): ";
const char* const kKeyQ = "Git certificate key path [defer/<path>] (defer): ";
const char* const kGrantsQ = "Merge grants [none/all/comma-separated repos] (none): ";
const char* const kIdentityQ = "Git identity [none/repo/worktree/global] (none): ";
const char* const kCapsQ =
    "Capabilities [merge/main-ff/tags/varno-integrator, comma-separated] (merge): ";

// The three values the command line must give when --wizard is off.
PersonaCreateArgs required() {
  return {.slug = "ops-bot", .display_name = "Ops Bot", .email = "ops@example.com"};
}

// With the three required values given, a wizard run asks only the five optional questions.
PersonaCreateArgs wizard() {
  PersonaCreateArgs args = required();
  args.wizard = true;
  return args;
}

PersonaCreateInput defaults() {
  PersonaCreateInput input;
  input.slug = "ops-bot";
  input.display_name = "Ops Bot";
  input.email = "ops@example.com";
  input.capabilities = {MergeCapability::kMerge};
  return input;
}

TEST(PersonaCreateWizard, CompletesTheInput) {
  struct Case {
    const char* what;
    PersonaCreateArgs args;
    std::vector<std::string> answers;
    std::vector<std::string> questions;
    PersonaCreateInput want;
  };
  std::vector<Case> cases;
  {
    // Without --wizard nothing is asked, not even the optional questions, and each takes its
    // default.
    Case c{"command line only: every default", required(), {}, {}, defaults()};
    cases.push_back(c);
  }
  {
    PersonaCreateArgs args = required();
    args.no_input = true;
    cases.push_back({"--no-input alone changes nothing", args, {}, {}, defaults()});
  }
  {
    // Given values are trimmed, so the slug becomes ops-bot and is not asked; an unset name and a
    // blank e-mail are both asked, and answers are trimmed too, so "  Ops Bot  " gives Ops Bot.
    PersonaCreateArgs args = wizard();
    args.slug = "  ops-bot \t";
    args.display_name = std::nullopt;
    args.email = " ";
    PersonaCreateInput want = defaults();
    want.display_name = "Ops Bot";
    cases.push_back({"given values trimmed and not asked; blank ones asked",
                     args,
                     {"  Ops Bot  ", "ops@example.com", "", "", "", "", ""},
                     {kNameQ, kEmailQ, kIconQ, kKeyQ, kGrantsQ, kIdentityQ, kCapsQ},
                     want});
  }
  {
    PersonaCreateInput want = defaults();
    // Blank, space-only and tab-only answers all take the defaults.
    cases.push_back({"blank answers take the defaults",
                     wizard(),
                     {"", " ", "\t", "", ""},
                     {kIconQ, kKeyQ, kGrantsQ, kIdentityQ, kCapsQ},
                     want});
  }
  {
    // Traced: Scribe becomes scribe; the key path keeps its inner space; grants split at commas,
    // drop empty pieces, trim the rest and keep order and duplicates; capabilities match without
    // case, and TAGS, merge, tags keeps only the first tags.
    PersonaCreateInput want = defaults();
    want.icon_key = "scribe";
    want.git_cert_key_path = "/home/a b/id";
    want.merge_grants = {"acme/api", "acme/web", "acme/api"};
    want.git_identity = GitIdentityScope::kWorktree;
    want.capabilities = {MergeCapability::kTags, MergeCapability::kMerge};
    cases.push_back({"answers",
                     wizard(),
                     {"Scribe", " /home/a b/id ", " acme/api, ,acme/web ,,acme/api", "worktree",
                      "TAGS, merge, tags"},
                     {kIconQ, kKeyQ, kGrantsQ, kIdentityQ, kCapsQ},
                     want});
  }
  {
    PersonaCreateInput want = defaults();
    // All is a repository name here, not the keyword; AUTO leaves the icon unset, none defers the
    // key path, and capability names match in any case.
    want.merge_grants = {"All"};
    want.capabilities = {MergeCapability::kMainFf, MergeCapability::kVarnoIntegrator};
    cases.push_back({"AUTO, none, All and mixed case",
                     wizard(),
                     {"AUTO", "none", "All", "none", "Main-FF,VARNO-integrator"},
                     {kIconQ, kKeyQ, kGrantsQ, kIdentityQ, kCapsQ},
                     want});
  }
  {
    PersonaCreateInput want = defaults();
    want.merge_all_current_repos = true;
    want.git_identity = GitIdentityScope::kGlobal;
    // Lowercase all sets the all-repositories flag with no list, and an answer of only commas and
    // spaces falls back to the merge capability.
    cases.push_back({"all; defer; only commas", wizard(), {"", "defer", "all", "global", ", ,"},
                     {kIconQ, kKeyQ, kGrantsQ, kIdentityQ, kCapsQ}, want});
  }
  {
    // The key path is compared exactly: only the two words defer it.
    PersonaCreateInput want = defaults();
    want.git_cert_key_path = "Defer";
    cases.push_back({"Defer is a path", wizard(), {"", "Defer", "", "", ""},
                     {kIconQ, kKeyQ, kGrantsQ, kIdentityQ, kCapsQ}, want});
  }
  {
    PersonaCreateArgs args = wizard();
    args.icon = "Navigator";
    args.git_cert_key_path = "/k";
    args.merge_grants = {"acme/api"};
    args.git_identity = GitIdentityScope::kRepo;
    // Options from the command line pass through untouched: Navigator keeps its capital and the
    // repeated tags stays twice, unlike the same values given as answers.
    args.capabilities = {MergeCapability::kTags, MergeCapability::kTags};
    args.client_operation_id = "op-7";
    PersonaCreateInput want = defaults();
    want.icon_key = "Navigator";
    want.git_cert_key_path = "/k";
    want.merge_grants = {"acme/api"};
    want.git_identity = GitIdentityScope::kRepo;
    want.capabilities = {MergeCapability::kTags, MergeCapability::kTags};
    want.client_operation_id = "op-7";
    cases.push_back({"given options are used unchanged and not asked", args, {}, {}, want});
  }
  {
    PersonaCreateArgs args = wizard();
    args.merge_all_current_repos = true;
    PersonaCreateInput want = defaults();
    want.merge_all_current_repos = true;
    // With the all flag given, the grants question is skipped, leaving four questions for four
    // blank answers.
    cases.push_back({"all repositories given: grants not asked", args, {"", "", "", ""},
                     {kIconQ, kKeyQ, kIdentityQ, kCapsQ}, want});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTerminal terminal(c.answers);
    Result<PersonaCreateInput> input = run_persona_create_wizard(c.args, terminal);
    ASSERT_TRUE(input) << input.error().report();
    EXPECT_EQ(*input, c.want);
    // The questions are compared in order, so this also pins which ones are skipped.
    EXPECT_EQ(terminal.asked, c.questions);
  }
}

TEST(PersonaCreateWizard, Refusals) {
  struct Case {
    const char* what;
    PersonaCreateArgs args;
    std::vector<std::string> answers;
    const char* error;
    std::size_t questions;
  };
  PersonaCreateArgs no_slug = required();
  no_slug.slug = std::nullopt;
  PersonaCreateArgs blank_slug = required();
  blank_slug.slug = "   ";
  PersonaCreateArgs no_email = required();
  no_email.email = std::nullopt;
  PersonaCreateArgs both = wizard();
  both.no_input = true;
  PersonaCreateArgs wizard_nothing;
  wizard_nothing.wizard = true;
  PersonaCreateArgs wizard_no_name = wizard();
  wizard_no_name.display_name = std::nullopt;
  // Without --wizard a missing or blank required value is refused before any question. The asked
  // count includes the question at which the input ended or the answer was refused. Git identity
  // matches exactly, so Repo is refused though capabilities match in any case, and one unknown
  // name fails the whole list.
  const Case cases[] = {
      {"no slug", no_slug, {}, "missing slug; pass --wizard to be prompted or supply it explicitly", 0},
      {"blank slug", blank_slug, {}, "missing slug; pass --wizard to be prompted or supply it explicitly", 0},
      {"no e-mail", no_email, {}, "missing --email; pass --wizard to be prompted or supply it explicitly", 0},
      {"--wizard with --no-input", both, {}, "--wizard cannot be combined with --no-input", 0},
      // The end of input is no answer, even where a blank line would take a
      // default: the wizard stops there, before anything is sent.
      {"end of input at the first question", wizard_nothing, {},
       "no answer: the input ended at \"Persona slug\"; nothing was changed", 1},
      {"end of input at a question with a default", wizard(), {"", "  "},
       "no answer: the input ended at \"Merge grants [none/all/comma-separated repos]\"; nothing was changed", 3},
      {"end of input at the last question", wizard(), {"", "", "", ""},
       "no answer: the input ended at \"Capabilities [merge/main-ff/tags/varno-integrator, comma-separated]\"; "
       "nothing was changed",
       5},
      {"a blank answer to a required question", wizard_no_name, {"  "}, "Display name is required", 1},
      {"Git identity is exact", wizard(), {"", "", "", "Repo"}, "unknown Git identity scope: Repo", 4},
      {"unknown capability", wizard(), {"", "", "", "", "merge, admin"}, "unknown capability: admin", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTerminal terminal(c.answers);
    Result<PersonaCreateInput> input = run_persona_create_wizard(c.args, terminal);
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().message(), c.error);
    EXPECT_EQ(terminal.asked.size(), c.questions);
  }
}

/// Points a standard stream at an unlinked file (or any descriptor) while it
/// lives, and reads back what was written there.
class StreamTo {
 public:
  /// To an unlinked file that `text` reads back.
  explicit StreamTo(int stream) : file_(std::tmpfile()), stream_(stream), fd_(::fileno(file_)) {
    // The one-argument form writes to a temporary file that std::tmpfile removes when it is
    // closed.
    redirect();
  }
  /// To `fd`, which stays the caller's.
  StreamTo(int stream, int fd) : stream_(stream), fd_(fd) { redirect(); }
  // Flushes every stdio stream first so buffered output lands in the redirected target, then puts
  // the saved descriptor back; file_ is null in the two-argument form, which leaves fd to the
  // caller.
  ~StreamTo() {
    std::fflush(nullptr);
    ::dup2(saved_, stream_);
    ::close(saved_);
    if (file_) std::fclose(file_);
  }
  // Flushes, then reads from offset zero with pread, which leaves the descriptor's offset, shared
  // with the redirected stream through dup2, where the writes left it; a read error returns what
  // was read so far.
  std::string text() {
    std::fflush(nullptr);
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  // Flushes before the switch so output written earlier goes to the old target, and keeps a
  // duplicate of the stream so the destructor can restore it.
  void redirect() {
    std::fflush(nullptr);
    saved_ = ::dup(stream_);
    ::dup2(fd_, stream_);
  }

  // Declared before fd_ so that the one-argument constructor's fileno(file_) reads it already set;
  // members initialise in declaration order, not in the order of the initialiser list.
  FILE* file_ = nullptr;
  int stream_;
  int fd_;
  int saved_ = -1;
};

TEST(PersonaCreateWizard, AsksOnStandardErrorAndWritesNothingToStandardOutput) {
  PersonaCreateArgs args;
  args.wizard = true;
  // Blank lines take the defaults; the last answer needs no line feed.
  testing::StdinFrom stdin_from("ops-bot\n Ops Bot \nops@example.com\nscribe\n\n\r\n\nmerge");
  // The lambda reads both texts while the redirections are in place and ends them before the
  // result is asserted.
  Result<PersonaCreateInput> input = [&] {
    StreamTo out(STDOUT_FILENO);
    StreamTo err(STDERR_FILENO);
    Result<PersonaCreateInput> result = run_persona_create_wizard(args, os_terminal());
    const std::string asked = err.text();
    const std::string printed = out.text();
    // All eight prompts arrive on standard error back to back; the line holding only a carriage
    // return counted as blank, since want has no grants.
    EXPECT_EQ(asked, std::string(kSlugQ) + kNameQ + kEmailQ + kIconQ + kKeyQ + kGrantsQ +
                         kIdentityQ + kCapsQ);
    EXPECT_EQ(printed, "");
    return result;
  }();
  ASSERT_TRUE(input) << input.error().report();
  PersonaCreateInput want = defaults();
  want.icon_key = "scribe";
  EXPECT_EQ(*input, want);
}

// A file of fewer answers than questions, or Ctrl-D, ends the wizard at the
// first question left without a line.
TEST(PersonaCreateWizard, TheEndOfStandardInputIsNoAnswer) {
  // An empty input ends at the first question; four lines end at the fifth, the key path, after
  // the icon answer scribe.
  const struct {
    const char* input;
    std::string asked, error;
  } cases[] = {
      {"", kSlugQ, "\"Persona slug\""},
      {"ops-bot\n Ops Bot \nops@example.com\nscribe",
       std::string(kSlugQ) + kNameQ + kEmailQ + kIconQ + kKeyQ, "\"Git certificate key path [defer/<path>]\""},
  };
  for (const auto& c : cases) {
    PersonaCreateArgs args;
    args.wizard = true;
    testing::StdinFrom stdin_from(c.input);
    StreamTo err(STDERR_FILENO);
    Result<PersonaCreateInput> input = run_persona_create_wizard(args, os_terminal());
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().message(), "no answer: the input ended at " + c.error + "; nothing was changed");
    // When input ends, a line feed follows the unanswered prompt, so standard error ends with one.
    EXPECT_EQ(err.text(), c.asked + "\n");
  }
}

TEST(PersonaCreateWizard, AQuestionThatCannotBeShownFailsAsItsRead) {
  PersonaCreateArgs args;
  args.wizard = true;
  testing::StdinFrom stdin_from("ops-bot\n");
  // Standard error is pointed at a descriptor open only for reading, so writing the first prompt
  // fails even though an answer is waiting.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  Result<PersonaCreateInput> input = [&] {
    StreamTo err(STDERR_FILENO, read_only);
    return run_persona_create_wizard(args, os_terminal());
  }();
  ::close(read_only);
  ASSERT_FALSE(input);
  // The refusal names the question being read, with the failed write as its first cause.
  EXPECT_EQ(input.error().message(), "read Persona slug");
  EXPECT_EQ(input.error().causes().at(0), "write prompt");
}

TEST(PersonaCreateWizard, AnAnswerThatIsNotUtf8FailsAsItsRead) {
  PersonaCreateArgs args = wizard();
  // A byte never valid in UTF-8, in the first answer asked, the icon, since wizard() gives the
  // required values.
  testing::StdinFrom stdin_from("sc\xFFribe\n");
  Result<PersonaCreateInput> input = [&] {
    StreamTo err(STDERR_FILENO);
    return run_persona_create_wizard(args, os_terminal());
  }();
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().message(),
            "read Icon key (navigator, scribe, \u2026) [auto]");
}

}  // namespace
}  // namespace orvel
