// The `persona` command line read into the records its runner takes, and
// the help it shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "src/persona/command.h"
#include "test/support/cli_test_util.h"

namespace orvel::cli {
namespace {

using testing::argv_of;
using testing::cli_of;
using testing::exit_of;
using testing::parse_line;
using testing::parse_words;

using P = PersonaCommand;
using PT = PersonaTokenCommand;
using MC = MergeCapability;

/// `record` after `change`, so an expectation names only what differs.
template <class Record, class Change>
Record with(Record record, Change change) {
  // The record arrives by value, so the lambda edits a copy and the default it started from stays
  // untouched; for example, with(P::Ensure{}, ...) yields a default Ensure whose only change is
  // renew_within_days.
  change(record);
  return record;
}

std::string joined_words(const std::vector<std::string>& words) {
  std::string out;
  // A blank goes before every word but the first, so {"persona", "list"} becomes "persona list".
  // It labels a traced case, and the record is not rebuilt from it, so lost quoting around words
  // that hold blanks does no harm.
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

/// The words of a command line split on blanks, without the program name.
std::vector<std::string> words(const std::string& line) {
  // argv_of puts a program name at index 0, the only element erased here, so the result starts at
  // the subcommand.
  std::vector<std::string> argv = argv_of(line);
  argv.erase(argv.begin());
  return argv;
}

/// The record of the words after the program name, which must parse as a
/// `persona` command.
PersonaCommand parsed(std::vector<std::string> args) {
  // parse_words takes a full argv, so a program name goes back in front of the words that words()
  // stripped.
  args.insert(args.begin(), "orvel");
  Cli cli = cli_of(parse_words(args));
  // get_if yields null when the line parsed as some other command. The record is moved out because
  // cli is local and dies on return.
  if (auto* p = std::get_if<PersonaCommand>(&cli.command)) return std::move(*p);
  // ADD_FAILURE does not stop the test, so a placeholder List is still returned. The test is
  // already failed even if the case expected List.
  ADD_FAILURE() << "not a persona command";
  return PersonaCommand{P::List{}};
}

TEST(PersonaRecords, AcceptedLinesBecomeTheirRecords) {
  struct Case {
    std::vector<std::string> args;
    PersonaCommand expected;
  };
  // The lone 0xE9 byte is not a valid UTF-8 sequence, and the parser must pass the path through
  // unchanged rather than reject or re-encode it.
  const std::string not_utf8 = "keys/caf\xE9";
  const Case cases[] = {
      {words("persona list"), {P::List{}}},

      {words("persona create"), {P::Create{}}},
      {words("persona create --merge-grant o/a --capability tags --merge-grant o/b "
               "--capability merge --capability merge"),
       {with(P::Create{},
             [](P::Create& r) {
               // Repeatable flags gather in the order typed, whether or not they are interleaved
               // with other flags. Duplicates such as the second `merge` are kept, not merged.
               r.merge_grants = {"o/a", "o/b"};
               r.capabilities = {MC::kTags, MC::kMerge, MC::kMerge};
             })}},
      {words("persona create --merge-all-current-repos --capability main-ff"),
       {with(P::Create{},
             [](P::Create& r) {
               // `main-ff` on the command line becomes kMainFf; --merge-all-current-repos is a
               // plain switch with no value.
               r.merge_all_current_repos = true;
               r.capabilities = {MC::kMainFf};
             })}},
      // The pair the consumer refuses still parses.
      {words("persona create --wizard --no-input"),
       {with(P::Create{},
             [](P::Create& r) {
               r.wizard = true;
               r.no_input = true;
             })}},
      {{"persona", "create", "s", "--display-name", "D", "--email", "e@x", "--icon", "scribe",
        "--git-cert-key-path", not_utf8, "--git-identity", "global", "--capability",
        "varno-integrator", "--client-operation-id", "op-1"},
       {with(P::Create{},
             [&](P::Create& r) {
               // The first positional word after `create` is the slug; every other field comes
               // from a named flag.
               r.slug = "s";
               r.display_name = "D";
               r.email = "e@x";
               r.icon = "scribe";
               r.git_cert_key_path = not_utf8;  // a path is bytes, not text
               r.capabilities = {MC::kVarnoIntegrator};
               // The word `global` selects GitIdentityScope::kGlobal.
               r.git_identity = GitIdentityScope::kGlobal;
               r.client_operation_id = "op-1";
             })}},

      {words("persona ensure"), {P::Ensure{}}},
      {words("persona ensure --renew-within-days 0"),
       {with(P::Ensure{}, [](P::Ensure& r) { r.renew_within_days = 0; })}},
      {words("persona ensure --renew-within-days=18446744073709551615"),
       {with(P::Ensure{},
             [](P::Ensure& r) {
               // The largest uint64 value, given in the `=` form, must parse without overflow. The
               // next two cases do the same for a negative and for the smallest int64 ttl.
               r.renew_within_days = std::numeric_limits<std::uint64_t>::max();
             })}},
      {words("persona ensure --ttl-days=-5"),
       {with(P::Ensure{}, [](P::Ensure& r) { r.ttl_days = -5; })}},
      {words("persona ensure --ttl-days=-9223372036854775808"),
       {with(P::Ensure{},
             [](P::Ensure& r) { r.ttl_days = std::numeric_limits<std::int64_t>::min(); })}},
      {words("persona ensure s --display-name D --icon i --ttl-days 30 --label L --email e "
               "--print-token --no-store --harness opencode --no-harness-config"),
       {with(P::Ensure{},
             [](P::Ensure& r) {
               // One line can set every Ensure field at once; the flags that take no value only
               // switch their field to true.
               r.slug = "s";
               r.display_name = "D";
               r.icon = "i";
               r.ttl_days = 30;
               r.label = "L";
               r.email = "e";
               r.print_token = true;
               r.no_store = true;
               r.harness = HarnessKind::kOpencode;
               r.no_harness_config = true;
             })}},

      {words("persona verify p --token t"), {P::Verify{"p", "t"}}},
      {words("persona verify --token t p"), {P::Verify{"p", "t"}}},
      {words("persona unarchive p"), {P::Unarchive{"p"}}},
      {words("persona show id-1"), {P::Show{"id-1"}}},
      {words("persona archive id-1"), {P::Archive{"id-1", std::nullopt}}},
      {words("persona archive id-1 --client-operation-id op"), {P::Archive{"id-1", "op"}}},

      {words("persona token list"), {PT{PT::List{std::nullopt}}}},
      {words("persona token list alpha"), {PT{PT::List{"alpha"}}}},
      {words("persona token revoke t-1"), {PT{PT::Revoke{"t-1"}}}},

      {words("persona merge-grants o/r"), {P::MergeGrants{.repo = "o/r"}}},
      // The repository's form is the runner's to check.
      {words("persona merge-grants not-a-repo --grant bot"),
       {P::MergeGrants{.repo = "not-a-repo", .grant = "bot"}}},
      {words("persona merge-grants o/r --revoke bot --capability tags --client-operation-id op"),
       {P::MergeGrants{.repo = "o/r",
                       .revoke = "bot",
                       .capabilities = {MC::kTags},
                       .client_operation_id = "op"}}},

      {words("persona browse"), {P::Browse{std::nullopt, false}}},
      {words("persona browse --no-open"), {P::Browse{std::nullopt, true}}},
      {words("persona browse --return-to https://x.test/a"), {P::Browse{"https://x.test/a"}}},
      {words("persona browse-approve C-1 --persona bot"),
       {P::BrowseApprove{"C-1", "bot", std::nullopt}}},
      {words("persona browse-approve --token-id t-1 --persona bot C-1"),
       {P::BrowseApprove{"C-1", "bot", "t-1"}}},
      {words("persona browse-revoke r-1"), {P::BrowseRevoke{"r-1"}}},

      // Values arrive as typed: no trimming, no case folding, empty kept.
      {{"persona", "verify", " p ", "--token", " t "}, {P::Verify{" p ", " t "}}},
      {{"persona", "token", "list", " alpha "}, {PT{PT::List{" alpha "}}}},
      {{"persona", "create", "--display-name", " D ", "--merge-grant", " o/a "},
       {with(P::Create{},
             [](P::Create& r) {
               r.display_name = " D ";
               r.merge_grants = {" o/a "};
             })}},
      {{"persona", "browse-approve", " C ", "--persona", "Bot", "--token-id", ""},
       {P::BrowseApprove{" C ", "Bot", ""}}},
  };
  // Every case runs even after one fails, and each failure is labelled with its words.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined_words(c.args));
    // The records are compared with their operator==, so a failure reports only the traced line,
    // not the two records.
    EXPECT_TRUE(parsed(c.args) == c.expected);
  }
}

TEST(PersonaHelp, ListOptionsShowTheirValueNameHelpAndMembers) {
  const std::string create = exit_of(parse_line("persona create --help")).text;
  // Both list options show an upper-case value name in angle brackets.
  EXPECT_NE(create.find("      --merge-grant <MERGE_GRANTS>\n"), std::string::npos) << create;
  // The possible values come after the help text on the same line, in the order merge, main-ff,
  // tags, varno-integrator.
  EXPECT_NE(create.find("      --capability <CAPABILITIES>\n"
                        "          Capability to grant on the created persona's merge-grants "
                        "(repeatable): `merge`, `main-ff`, `tags`, `varno-integrator`. Defaults "
                        "to merge-only [possible values: merge, main-ff, tags, "
                        "varno-integrator]\n"),
            std::string::npos)
      << create;

  const std::string ensure = exit_of(parse_line("persona ensure --help")).text;
  // Only renew-within-days carries a parser default; the check below finds exactly one "[default:"
  // by requiring its first and last positions to match.
  EXPECT_NE(ensure.find("      --renew-within-days <RENEW_WITHIN_DAYS>\n"
                        "          Renew a live token when it expires within this many days "
                        "[default: 7]\n"),
            std::string::npos)
      << ensure;
  // The other defaults are the consumer's: help promises them in words only.
  EXPECT_EQ(ensure.find("[default:"), ensure.rfind("[default:"));
}

}  // namespace
}  // namespace orvel::cli
