// The `tamsy` command line read into the records its handlers take, and the
// help, usage and completion it shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/cli/completion/run_completion.h"
#include "src/tamsy/command.h"
#include "test/support/cli_test_util.h"

namespace orvel::cli {
namespace {

using testing::argv_of;
using testing::cli_of;
using testing::exit_of;
using testing::parse_line;
using testing::parse_words;

using C = CommentCommand;
using Q = QuorumCommand;
using S = SourceCommand;
using T = TamsyCommand;
using V = VerdictCommand;

// These builders make the expected records. Each wraps a verb in its family record and then in
// TamsyCommand, the nesting the parser produces.
TamsyCommand tamsy(T::Verb verb) { return TamsyCommand{std::move(verb)}; }
TamsyCommand verdict(V::Verb verb) { return tamsy(V{std::move(verb)}); }
TamsyCommand quorum(Q::Verb verb) { return tamsy(Q{std::move(verb)}); }
TamsyCommand comment(C::Verb verb) { return tamsy(C{std::move(verb)}); }
TamsyCommand source(S::Verb verb) { return tamsy(S{std::move(verb)}); }
// Create and Edit keep their arguments behind a unique_ptr. act_as defaults to empty, as when --as
// is not given.
TamsyCommand create(CreateArgs args, ActAs act_as = {}) {
  return quorum(Q::Create{std::make_unique<CreateArgs>(std::move(args)), std::move(act_as)});
}
TamsyCommand edit(EditArgs args, ActAs act_as = {}) {
  return quorum(Q::Edit{std::make_unique<EditArgs>(std::move(args)), std::move(act_as)});
}

// This is the handle every "--as ops" line in the cases expects.
const ActAs kOps{"ops"};

/// `record` after `change`, so an expectation names only what differs.
template <class Record, class Change>
Record with(Record record, Change change) {
  // change gets the copy taken by value, so the caller's record is untouched and the changed one
  // is returned.
  change(record);
  return record;
}
CreateArgs asking(QuorumMode mode, std::string prompt) {
  // A CreateArgs with only mode and prompt set; every other field keeps its default, as when its
  // option is not given.
  CreateArgs args;
  args.mode = mode;
  args.prompt = std::move(prompt);
  return args;
}
EditArgs editing(std::string id) {
  // An EditArgs naming only the draft; every replacement field is unset, as for "quorum edit Q1"
  // with no options.
  EditArgs args;
  args.id = std::move(id);
  return args;
}

/// The record of a command line that must parse as a `tamsy` command.
TamsyCommand parsed(const std::vector<std::string>& argv) {
  // Parses argv as the binary would.
  Cli cli = cli_of(parse_words(argv));
  if (auto* t = std::get_if<TamsyCommand>(&cli.command)) return std::move(*t);
  // When the line parses as another command, the failure is recorded and a Status record is
  // returned. The caller's comparison still has a value to work on, and the test is already marked
  // failed.
  ADD_FAILURE() << "not a tamsy command";
  return tamsy(T::Status{});
}

TEST(TamsyRecords, AcceptedLinesBecomeTheirRecords) {
  struct Case {
    const char* line;
    TamsyCommand expected;
  };
  // The table's defaults: feed sorts new with no cursor, quorum list starts at page 1, comment
  // list sorts top with limit and cursor unset and --all off, and source add uses kind auto.
  // --kb-map alone means 32768, and it accepts +7 and the full uint64 range. Repeated options such
  // as --source keep their order and duplicates. The vote and rate flag groups become bools in
  // flag order, so --against is {false, true, false}.
  const Case cases[] = {
      {"tamsy me", tamsy(T::Me{})},
      {"tamsy me --as ops", tamsy(T::Me{kOps})},
      {"tamsy feed", tamsy(T::Feed{std::nullopt, FeedSort::kNew})},
      {"tamsy feed --sort debated --cursor abc", tamsy(T::Feed{"abc", FeedSort::kDebated})},
      // An empty cursor is the runner's to refuse.
      {"tamsy feed --cursor=", tamsy(T::Feed{"", FeedSort::kNew})},
      {"tamsy connect", tamsy(T::Connect{{}, std::nullopt})},
      {"tamsy connect --kb-map", tamsy(T::Connect{{}, 32768})},
      {"tamsy connect --kb-map 0", tamsy(T::Connect{{}, 0})},
      // A left-out value does not swallow the next option.
      {"tamsy connect --kb-map --source x", tamsy(T::Connect{{"x"}, 32768})},
      {"tamsy connect --kb-map=4096", tamsy(T::Connect{{}, 4096})},
      {"tamsy connect --kb-map +7", tamsy(T::Connect{{}, 7})},
      {"tamsy connect --kb-map 18446744073709551615",
       tamsy(T::Connect{{}, std::numeric_limits<std::uint64_t>::max()})},
      {"tamsy connect --source a --source b --source a", tamsy(T::Connect{{"a", "b", "a"}, {}})},
      {"tamsy status", tamsy(T::Status{})},

      {"tamsy verdict show V1", verdict(V::Show{"V1"})},
      {"tamsy verdict vote V1 --for", verdict(V::Vote{"V1", {true, false, false}, {}})},
      {"tamsy verdict vote --against V1", verdict(V::Vote{"V1", {false, true, false}, {}})},
      {"tamsy verdict vote V1 --clear --as ops",
       verdict(V::Vote{"V1", {false, false, true}, kOps})},

      {"tamsy quorum list", quorum(Q::List{1, {}})},
      {"tamsy quorum list --page 3", quorum(Q::List{3, {}})},
      {"tamsy quorum list --page 0", quorum(Q::List{0, {}})},
      {"tamsy quorum list --page 4294967295 --as ops", quorum(Q::List{4294967295u, kOps})},
      {"tamsy quorum show Q1 --as ops", quorum(Q::Show{"Q1", kOps})},
      {"tamsy quorum report Q1", quorum(Q::Report{"Q1", {}})},
      {"tamsy quorum create --mode selection --prompt Q --choice A --choice B",
       create(with(asking(QuorumMode::kSelection, "Q"),
                   [](CreateArgs& a) {
                     // The choices are kept in the order given: A, then B.
                     a.choices = {"A", "B"};
                   }))},
      {"tamsy quorum create --mode freeform --prompt Q",
       create(asking(QuorumMode::kFreeform, "Q"))},
      // Which options belong to which mode is the handler's rule.
      {"tamsy quorum create --mode probability --prompt Q --choice A",
       create(
           with(asking(QuorumMode::kProbability, "Q"), [](CreateArgs& a) { a.choices = {"A"}; }))},
      {"tamsy quorum create --prompt Q --mode selection --panel-size=-1",
       create(with(asking(QuorumMode::kSelection, "Q"), [](CreateArgs& a) { a.panel_size = -1; }))},
      {"tamsy quorum create --mode numeric-prediction --prompt Q --context C --unit kg "
       "--panel-size 4 --evidence-policy anything_at_all --reviewer-alias r2 --reviewer-alias r1 "
       "--tier premium --source s2 --source s1 --as ops",
       create(with(asking(QuorumMode::kNumericPrediction, "Q"),
                   [](CreateArgs& a) {
                     // Every optional field is set here, together with --as.
                     a.context = "C";
                     a.unit = "kg";
                     a.panel_size = 4;
                     a.evidence_policy = "anything_at_all";
                     // Repeated aliases and sources keep the order given (r2 before r1, s2 before
                     // s1), not sorted.
                     a.reviewer_aliases = {"r2", "r1"};
                     a.tier = "premium";
                     a.sources = {"s2", "s1"};
                   }),
              kOps)},
      {"tamsy quorum edit Q1", edit(editing("Q1"))},
      {"tamsy quorum edit Q1 --mode numeric-prediction --unit kg",
       edit(with(editing("Q1"),
                 [](EditArgs& a) {
                   a.mode = QuorumMode::kNumericPrediction;
                   a.unit = "kg";
                 }))},
      {"tamsy quorum edit Q1 --choice B --prompt P --choice A --as ops",
       edit(with(editing("Q1"),
                 [](EditArgs& a) {
                   a.prompt = "P";
                   // --choice values keep their own order even with --prompt given between them.
                   a.choices = {"B", "A"};
                 }),
            kOps)},
      {"tamsy quorum start Q1", quorum(Q::Start{"Q1", std::nullopt, {}})},
      {"tamsy quorum start Q1 --acknowledge D1 --as ops", quorum(Q::Start{"Q1", "D1", kOps})},
      {"tamsy quorum cancel Q1", quorum(Q::Cancel{"Q1"})},
      {"tamsy quorum rate D1 --down", quorum(Q::Rate{"D1", {false, true}})},
      {"tamsy quorum rate --up D1", quorum(Q::Rate{"D1", {true, false}})},
      {"tamsy quorum delete Q1", quorum(Q::Delete{"Q1"})},
      {"tamsy quorum restore Q1", quorum(Q::Restore{"Q1"})},
      {"tamsy quorum watch Q1", quorum(Q::Watch{"Q1", std::nullopt, {}})},
      {"tamsy quorum watch Q1 --from-seq=-5 --as ops", quorum(Q::Watch{"Q1", -5, kOps})},

      {"tamsy comment list V1", comment(C::List{"V1", CommentSort::kTop, {}, {}, false})},
      {"tamsy comment list V1 --sort new --limit 5",
       comment(C::List{"V1", CommentSort::kNew, 5, {}, false})},
      {"tamsy comment list V1 --limit 10 --all",
       comment(C::List{"V1", CommentSort::kTop, 10, {}, true})},
      {"tamsy comment list V1 --limit=-3 --cursor c2",
       comment(C::List{"V1", CommentSort::kTop, -3, "c2", false})},
      {"tamsy comment add V1", comment(C::Add{"V1", {}, {}, {}, {}, {}})},
      // Both body options parse: choosing between them is the runner's.
      {"tamsy comment add V1 -m hi --body-file - --reply-to C1 --attach b.gif --attach a.png "
       "--as ops",
       comment(C::Add{"V1", "hi", "-", "C1", {"b.gif", "a.png"}, kOps})},
      {"tamsy comment delete C1 --as ops", comment(C::Delete{"C1", kOps})},
      {"tamsy comment vote C1 --clear", comment(C::Vote{"C1", {false, false, true}, {}})},
      {"tamsy comment moderate C1 --restore", comment(C::Moderate{"C1", {false, true}})},

      {"tamsy source add ./notes --name Notes",
       source(S::Add{"./notes", "Notes", SourceAdapterKind::kAuto, {}, {}})},
      {"tamsy source add ./notes --name Notes --kind obsidian --include b --exclude c "
       "--include a",
       source(S::Add{"./notes", "Notes", SourceAdapterKind::kObsidian, {"b", "a"}, {"c"}})},
      {"tamsy source list", source(S::List{})},
      {"tamsy source show S1", source(S::Show{"S1"})},
      {"tamsy source remove S1", source(S::Remove{"S1", false})},
      {"tamsy source remove S1 --yes", source(S::Remove{"S1", true})},
      {"tamsy source remove --yes S1", source(S::Remove{"S1", true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // argv_of splits the case line into words. The record is compared as a whole, so any extra or
    // missing field fails the case.
    EXPECT_TRUE(parsed(argv_of(c.line)) == c.expected);
  }
}

// Paths reach the handlers byte for byte; every other text must be UTF-8.
TEST(TamsyRecords, PathsAreKeptAsRawBytes) {
  // This is a Latin-1 string, which is not valid UTF-8. Path arguments keep it, while the name and
  // glob options reject it.
  const std::string latin1 = "caf\xE9";
  EXPECT_TRUE(parsed({"orvel", "tamsy", "source", "add", latin1, "--name", "N"}) ==
              source(S::Add{latin1, "N", SourceAdapterKind::kAuto, {}, {}}));
  // Both the body file and the attachment are paths, so both keep the raw bytes.
  EXPECT_TRUE(parsed({"orvel", "tamsy", "comment", "add", "V1", "--body-file", latin1, "--attach",
                      latin1}) == comment(C::Add{"V1", {}, latin1, {}, {latin1}, {}}));
  for (const char* arg : {"--name", "--include", "--exclude"}) {
    SCOPED_TRACE(arg);
    std::vector<std::string> argv{"orvel", "tamsy", "source", "add", "p"};
    // source add needs --name, so it is supplied first unless --name is itself the option under
    // test.
    if (std::string(arg) != "--name") argv.insert(argv.end(), {"--name", "N"});
    argv.insert(argv.end(), {arg, latin1});
    ParseExit e = exit_of(parse_words(argv));
    EXPECT_EQ(e.status, 2);
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix. Status 2 is what the
    // parser exits with on these errors.
    EXPECT_EQ(e.text.rfind("error: invalid UTF-8 was detected in one or more arguments\n", 0), 0u)
        << e.text;
  }
}

// ---- the hidden act-as flag ------------------------------------------------

struct Line {
  const char* path;  // the command
  const char* rest;  // what it needs besides
  // Joins path and rest with one space, or returns path alone when rest is empty.
  std::string text() const { return std::string(path) + (*rest ? " " : "") + rest; }
};

// These are the twelve leaves that take --as, each with the least it needs to parse.
const Line kCarriers[] = {
    {"tamsy me", ""},
    {"tamsy verdict vote", "V1 --for"},
    {"tamsy quorum list", ""},
    {"tamsy quorum show", "Q1"},
    {"tamsy quorum report", "Q1"},
    {"tamsy quorum create", "--mode freeform --prompt Q"},
    {"tamsy quorum edit", "Q1"},
    {"tamsy quorum start", "Q1"},
    {"tamsy quorum watch", "Q1"},
    {"tamsy comment add", "V1"},
    {"tamsy comment delete", "C1"},
    {"tamsy comment vote", "C1 --up"},
};

// These are the fourteen leaves without --as. Together the two lists must name every leaf under
// tamsy, which the next test checks.
const Line kOthers[] = {
    {"tamsy feed", ""},
    {"tamsy connect", ""},
    {"tamsy status", ""},
    {"tamsy verdict show", "V1"},
    {"tamsy quorum cancel", "Q1"},
    {"tamsy quorum rate", "D1 --up"},
    {"tamsy quorum delete", "Q1"},
    {"tamsy quorum restore", "Q1"},
    {"tamsy comment list", "V1"},
    {"tamsy comment moderate", "C1 --hide"},
    {"tamsy source add", "p --name N"},
    {"tamsy source list", ""},
    {"tamsy source show", "S1"},
    {"tamsy source remove", "S1"},
};

/// The act-as record a parsed command carries, wherever it is nested.
template <class Record>
const ActAs* act_as_of(const Record& r) {
  // This branch is resolved at compile time. A record with an act_as member yields its address.
  // One with a verb variant recurses into whichever alternative is held. Anything else has no
  // handle and yields nullptr. For comment add, the path is TamsyCommand, then CommentCommand,
  // then C::Add's act_as.
  if constexpr (requires { r.act_as; }) {
    return &r.act_as;
  } else if constexpr (requires { r.verb; }) {
    return std::visit([](const auto& v) { return act_as_of(v); }, r.verb);
  } else {
    return nullptr;
  }
}

/// Every runnable command under `tamsy`, by path, with whether it takes `--as`.
std::map<std::string, bool> tamsy_leaves() {
  // Walks the built command tree from tamsy, joining names with spaces.
  std::map<std::string, bool> out;
  std::function<void(const Command&, const std::string&)> walk = [&](const Command& c,
                                                                     const std::string& path) {
    // A command with no subcommands is a leaf. It counts as taking --as when it has an argument
    // whose id is handle.
    if (c.subcommands.empty()) {
      out[path] = c.find_arg("handle") != nullptr;
      return;
    }
    for (const Command& sub : c.subcommands) walk(sub, path + " " + sub.name);
  };
  const Command root = build_root_command();
  walk(*root.find_subcommand("tamsy"), "tamsy");
  return out;
}

TEST(TamsyActAs, ExactlyTheTwelveCarriersTakeIt) {
  std::map<std::string, bool> expected;
  for (const Line& l : kCarriers) expected[l.path] = true;
  for (const Line& l : kOthers) expected[l.path] = false;
  // Map equality checks both the set of leaves and each flag. A new tamsy command fails here until
  // it is listed in one of the two arrays.
  EXPECT_EQ(tamsy_leaves(), expected);

  for (const Line& l : kCarriers) {
    SCOPED_TRACE(l.text());
    // Without --as, the record holds an empty ActAs.
    EXPECT_EQ(*act_as_of(parsed(argv_of(l.text()))), ActAs{});
    EXPECT_EQ(*act_as_of(parsed(argv_of(l.text() + " --as ops"))), kOps);
    // The service decides what an empty handle means.
    EXPECT_EQ(*act_as_of(parsed(argv_of(l.text() + " --as="))), ActAs{""});
    // Given twice, the flag is a parse error, not a last-one-wins override.
    ParseExit twice = exit_of(parse_line(l.text() + " --as ops --as dev"));
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.text.rfind("error: the argument '--as <HANDLE>' cannot be used multiple "
                               "times\n",
                               0),
              0u)
        << twice.text;
  }
  for (const Line& l : kOthers) {
    SCOPED_TRACE(l.text());
    const TamsyCommand record = parsed(argv_of(l.text()));
    // For the others, the record has no handle at all, and the flag is rejected as unknown.
    EXPECT_EQ(act_as_of(record), nullptr);
    ParseExit e = exit_of(parse_line(l.text() + " --as ops"));
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.text.rfind("error: unexpected argument '--as' found\n", 0), 0u) << e.text;
  }
}

std::string usage_line(const std::string& text) {
  // Returns the text from "Usage: " to the end of that line, or an empty string when the help has
  // no usage line.
  std::size_t at = text.find("Usage: ");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST(TamsyActAs, NeverShownInHelpOrUsage) {
  for (const Line& l : kCarriers) {
    SCOPED_TRACE(l.path);
    // Both the brief and the full help are checked for the flag and its HANDLE value name.
    for (const char* help : {" -h", " --help"}) {
      std::string text = exit_of(parse_line(std::string(l.path) + help)).text;
      EXPECT_EQ(text.find("--as"), std::string::npos) << text;
      EXPECT_EQ(text.find("HANDLE"), std::string::npos) << text;
    }
    // Usage lines after an error name what was given, but never the flag.
    for (const std::string& wrong :
         {l.text() + " --as ops --as dev", l.text() + " --as ops --bogus", l.text() + " --ass"}) {
      std::string text = exit_of(parse_line(wrong)).text;
      std::string usage = usage_line(text);
      EXPECT_FALSE(usage.empty()) << text;
      EXPECT_EQ(usage.find("--as"), std::string::npos) << usage;
      EXPECT_EQ(text.find("'--as'"), std::string::npos) << text;
    }
  }
}

std::string script(Shell shell, const Command& root) {
  std::ostringstream out;
  // Renders the completion script for shell into the string, under the program name orvel.
  run_completion(shell, root, "orvel", out);
  return out.str();
}

void for_each_command(Command& c, const std::function<void(Command&)>& fn) {
  // Visits c first, then each subcommand depth-first. fn may change the commands in place.
  fn(c);
  for (Command& sub : c.subcommands) for_each_command(sub, fn);
}

TEST(TamsyActAs, CompletionScriptsAreAsIfItDidNotExist) {
  const Command root = build_root_command();
  // Both copies start from the real tree. One loses every handle argument and the other shows it.
  Command without = root;
  Command shown = root;
  for_each_command(without, [](Command& c) {
    std::erase_if(c.args, [](const Arg& a) { return a.id == "handle"; });
  });
  for_each_command(shown, [](Command& c) {
    for (Arg& a : c.args) {
      if (a.id == "handle") a.hidden = false;
    }
  });
  for (Shell shell :
       {Shell::kBash, Shell::kZsh, Shell::kFish, Shell::kElvish, Shell::kPowershell}) {
    // Each of the five shells is checked separately.
    SCOPED_TRACE(value_name(shell));
    const std::string real = script(shell, root);
    // The real script must equal the one built with no handle argument at all.
    EXPECT_EQ(real, script(shell, without));
    // A flag that showed would change the script, so the comparison can fail.
    EXPECT_NE(real, script(shell, shown));
  }
}

// ---- flag groups -----------------------------------------------------------

TEST(TamsyFlagGroups, ExactlyOneFlagOfEachGroup) {
  struct Case {
    const char* line;
    const char* first;
    const char* second;
    const char* alternatives;
  };
  // Each case gives a line missing its required choice, two flags of the group that conflict, and
  // the alternatives as the error lists them.
  const Case cases[] = {
      {"tamsy verdict vote V1", "--for", "--against", "<--for|--against|--clear>"},
      {"tamsy quorum rate D1", "--up", "--down", "<--up|--down>"},
      {"tamsy comment vote C1", "--down", "--clear", "<--up|--down|--clear>"},
      {"tamsy comment moderate C1", "--hide", "--restore", "<--hide|--restore>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = c.line;
    ParseExit none = exit_of(parse_line(line));
    EXPECT_EQ(none.status, 2);
    // With no flag, the required-arguments error lists the group as <a|b|...>.
    EXPECT_EQ(none.text.rfind("error: the following required arguments were not provided:\n  " +
                                  std::string(c.alternatives) + "\n",
                              0),
              0u)
        << none.text;
    // With two different flags, the conflict names them in the order given.
    ParseExit two = exit_of(parse_line(line + " " + c.first + " " + c.second));
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.text.rfind("error: the argument '" + std::string(c.first) +
                                 "' cannot be used with '" + c.second + "'\n",
                             0),
              0u)
        << two.text;
    // One flag given twice is refused as repeated rather than taken once.
    ParseExit twice = exit_of(parse_line(line + " " + c.second + " " + c.second));
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.text.rfind("error: the argument '" + std::string(c.second) +
                                   "' cannot be used multiple times\n",
                               0),
              0u)
        << twice.text;
  }
}

// ---- help --------------------------------------------------------------------

std::string brief_help(const std::string& path) { return exit_of(parse_line(path + " -h")).text; }
std::string full_help(const std::string& path) {
  // -h prints the brief help and --help the full help. Both exit through the parser, so exit_of
  // returns the printed text.
  return exit_of(parse_line(path + " --help")).text;
}

TEST(TamsyHelp, FamiliesListTheirVerbsInOrder) {
  struct Case {
    const char* path;
    std::vector<std::string> verbs;
  };
  const Case cases[] = {
      {"tamsy",
       {"me", "feed", "verdict", "quorum", "comment", "connect", "source", "status", "help"}},
      {"tamsy verdict", {"show", "vote", "help"}},
      {"tamsy quorum",
       {"list", "show", "report", "create", "edit", "start", "cancel", "rate", "delete", "restore",
        "watch", "help"}},
      {"tamsy comment", {"list", "add", "delete", "vote", "moderate", "help"}},
      {"tamsy source", {"add", "list", "show", "remove", "help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::istringstream help(brief_help(c.path));
    std::vector<std::string> listed;
    bool in_commands = false;
    // Collects the first word of each line under "Commands:" until the blank line that ends the
    // section. For the line "  list  Read ...", substr(2, find(' ', 2) - 2) gives "list". The
    // expected lists end with help.
    for (std::string line; std::getline(help, line);) {
      if (line == "Commands:") {
        in_commands = true;
      } else if (line.empty()) {
        in_commands = false;
      } else if (in_commands) {
        listed.push_back(line.substr(2, line.find(' ', 2) - 2));
      }
    }
    EXPECT_EQ(listed, c.verbs);
  }
}

TEST(TamsyHelp, CommandsOpenWithTheirAbout) {
  struct Case {
    const char* path;
    const char* about;
  };
  const Case cases[] = {
      {"tamsy", "Manage Tamsy product commands"},
      {"tamsy me", "Show the identity Tamsy resolves for the current credential"},
      {"tamsy feed", "List published verdict cards: newest, top-voted or most debated"},
      {"tamsy verdict", "Read published verdicts and cast your community vote"},
      {"tamsy quorum", "Ask, run, and follow the quorums you own"},
      {"tamsy comment", "Read and write a verdict's threaded discussion"},
      {"tamsy connect", "Attach this machine's sources for as long as this command runs"},
      {"tamsy source", "Register and inspect the local sources a quorum can read"},
      {"tamsy status", "Show which sources could attach from this machine right now"},
      {"tamsy verdict show", "Show one published verdict card by its public id"},
      {"tamsy verdict vote", "Cast your community for/against vote on a published verdict"},
      {"tamsy quorum list", "List the quorums you own"},
      {"tamsy quorum show",
       "Show one quorum's configuration, live phase, and verdict when complete"},
      {"tamsy quorum report", "Print the raw engine output captured when the run completed"},
      {"tamsy quorum create", "Create a draft quorum. Start it separately with `quorum start`"},
      {"tamsy quorum edit", "Edit one live draft in place. Recast its answer shape with `--mode`"},
      {"tamsy quorum start", "Freeze a draft's input and enqueue the engine run. Idempotent"},
      {"tamsy quorum cancel", "Stop a queued or running quorum you own. Idempotent"},
      {"tamsy quorum rate", "Tell Tamsy whether a gate decision's advice was any good"},
      {"tamsy quorum delete", "Delete ANY quorum (admin). Reversible with `quorum restore`"},
      {"tamsy quorum restore", "Restore a deleted quorum (admin). Idempotent"},
      {"tamsy quorum watch", "Follow a run's live event stream until it reaches a terminal state"},
      {"tamsy comment list", "Read a verdict's threaded discussion"},
      {"tamsy comment add", "Post a comment, or a reply to one"},
      {"tamsy comment delete",
       "Delete a comment \u2014 your own, or ANY comment if you are an admin"},
      {"tamsy comment vote", "Set or clear your vote on a comment"},
      {"tamsy comment moderate", "Hide or restore a comment (admin)"},
      {"tamsy source add", "Register a local folder, vault, or repository as a source"},
      {"tamsy source list", "List your sources, with attachment state and local readiness"},
      {"tamsy source show", "Show one source's kind, adapter policy, and readiness"},
      {"tamsy source remove", "Unregister a source. Its files are never deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string help = brief_help(c.path);
    // The brief help must start with the about text, one blank line, then the usage line naming
    // the full path after orvel.
    EXPECT_EQ(help.rfind(std::string(c.about) + "\n\nUsage: orvel " + c.path, 0), 0u) << help;
  }
}

// Each argument's help beside its name, with the value name the Parts give
// it and the notes the parser adds.
TEST(TamsyHelp, ArgumentsShowTheirValueNamesAndHelp) {
  struct Case {
    const char* path;
    const char* arg;   // as the help lists it
    const char* help;  // the brief help's text beside it
  };
  // An empty help means the argument has no text, so its line holds just the name.
  const Case cases[] = {
      {"tamsy feed", "--cursor <CURSOR>",
       "Read the page this cursor addresses, as printed by the previous page's footer. Omit it "
       "for the first page. A cursor is minted for one `--sort`; passing it with another is a "
       "server-side error"},
      {"tamsy feed", "--sort <SORT>",
       "Card order [default: new] [possible values: new, top, debated]"},
      {"tamsy connect", "--source <SOURCE_ID_OR_NAME>",
       "Attach only this source, by id or name. Repeatable. With none given, every source whose "
       "folder is still there is attached"},
      {"tamsy connect", "--kb-map [<BYTES>]",
       "Send each reviewer a map of its granted sources before its first turn: file names and "
       "sizes, at most BYTES per source (32768 if BYTES is left out). Off unless given"},
      {"tamsy verdict show", "<PUBLIC_ID>", "Public verdict id, as printed by `orvel tamsy feed`"},
      {"tamsy verdict vote", "<PUBLIC_ID>", "Public verdict id, as printed by `orvel tamsy feed`"},
      {"tamsy verdict vote", "--for", "Vote for the verdict"},
      {"tamsy verdict vote", "--against", "Vote against the verdict"},
      {"tamsy verdict vote", "--clear", "Clear your vote, returning the verdict to neutral"},
      {"tamsy source add", "<PATH>",
       "Path to the folder, vault, or repository. Never leaves this machine"},
      {"tamsy source add", "--name <DISPLAY_NAME>",
       "The name this source is shown by. Must not contain a path"},
      {"tamsy source add", "--kind <KIND>",
       "Which adapter serves it. `auto` reads the folder's own contents [default: auto] "
       "[possible values: auto, directory, obsidian, git]"},
      {"tamsy source add", "--include <GLOB>",
       "Only admit paths matching this pattern. Repeatable"},
      {"tamsy source add", "--exclude <GLOB>",
       "Never admit paths matching this pattern. Repeatable"},
      {"tamsy source show", "<SOURCE_ID>", "Source id, as printed by `orvel tamsy source list`"},
      {"tamsy source remove", "<SOURCE_ID>", "Source id, as printed by `orvel tamsy source list`"},
      {"tamsy source remove", "--yes",
       "Confirm the removal without being asked. Required when there is no terminal to ask at"},
      {"tamsy quorum list", "--page <PAGE>", "Page number, 1-based [default: 1]"},
      {"tamsy quorum show", "<ID>", "Quorum id, as printed by `orvel tamsy quorum list`"},
      {"tamsy quorum report", "<ID>", "Quorum id, as printed by `orvel tamsy quorum list`"},
      {"tamsy quorum start", "<ID>", "Quorum id, as printed by `orvel tamsy quorum create`"},
      {"tamsy quorum start", "--acknowledge <DECISION_ID>",
       "Start anyway, naming the gate decision the last start printed"},
      {"tamsy quorum cancel", "<ID>", "Quorum id, as printed by `orvel tamsy quorum list`"},
      {"tamsy quorum rate", "<DECISION_ID>",
       "Gate decision id, as printed by a start the gate answered"},
      {"tamsy quorum rate", "--up", "The advice was useful"},
      {"tamsy quorum rate", "--down", "The advice was wrong or unhelpful"},
      {"tamsy quorum delete", "<ID>", "Quorum id, as printed by `orvel tamsy quorum list`"},
      {"tamsy quorum restore", "<ID>", "Quorum id of a previously deleted quorum"},
      {"tamsy quorum watch", "<ID>", "Quorum id, as printed by `orvel tamsy quorum list`"},
      {"tamsy quorum watch", "--from-seq <N>",
       "Resume after this sequence number, as printed by an earlier watch"},
      {"tamsy quorum create", "--mode <MODE>",
       "What kind of question the panel answers [possible values: probability, selection, "
       "numeric-prediction, freeform]"},
      {"tamsy quorum create", "--prompt <PROMPT>", "The question itself"},
      {"tamsy quorum create", "--context <CONTEXT>", "Optional background the panel may read"},
      {"tamsy quorum create", "--choice <OPTION>",
       "One selectable option. Repeat it; `--mode selection` only"},
      {"tamsy quorum create", "--unit <UNIT>",
       "The unit a numeric answer is expressed in; `--mode numeric-prediction` only"},
      {"tamsy quorum create", "--panel-size <N>", "Number of reviewers on the panel: 3 or 5"},
      {"tamsy quorum create", "--evidence-policy <POLICY>",
       "What the panel may reason from: `no_context`, `context_supplemental`, "
       "`context_exclusive`"},
      {"tamsy quorum create", "--reviewer-alias <NAME>",
       "A display alias for one reviewer slot, in slot order. Repeat it"},
      {"tamsy quorum create", "--tier <SLUG>",
       "How much the panel is allowed to spend on the question. Omit for the standard tier"},
      {"tamsy quorum create", "--source <SOURCE>",
       "A registered source the panel reads, by full id or display name. Repeat it"},
      {"tamsy quorum edit", "<ID>", "Quorum id, as printed by `orvel tamsy quorum create`"},
      {"tamsy quorum edit", "--prompt <PROMPT>", "Replace the question wording"},
      {"tamsy quorum edit", "--mode <MODE>",
       "Recast the draft answer shape [possible values: probability, selection, "
       "numeric-prediction, freeform]"},
      {"tamsy quorum edit", "--choice <OPTION>",
       "One replacement selection option. Repeat with `--mode selection`"},
      {"tamsy quorum edit", "--unit <UNIT>",
       "Replacement numeric answer unit. Valid with `--mode numeric-prediction` only"},
      {"tamsy comment list", "<PUBLIC_ID>", "Public verdict id, as printed by `orvel tamsy feed`"},
      {"tamsy comment list", "--sort <SORT>",
       "Root order. A cursor is bound to the sort that produced it [default: top] [possible "
       "values: top, new]"},
      {"tamsy comment list", "--limit <LIMIT>",
       "Roots per page. The server clamps to 1..100 and defaults to 30"},
      {"tamsy comment list", "--cursor <CURSOR>",
       "Resume from a `next_cursor` printed by an earlier page"},
      {"tamsy comment list", "--all", "Follow every page to the end, deduplicated by comment id"},
      {"tamsy comment add", "<PUBLIC_ID>", ""},
      {"tamsy comment add", "-m, --message <MESSAGE>", "The comment body"},
      {"tamsy comment add", "--body-file <PATH>",
       "Read the body from a file, or from stdin with `-`"},
      {"tamsy comment add", "--reply-to <COMMENT_ID>",
       "Reply to this comment instead of starting a new thread"},
      {"tamsy comment add", "--attach <PATH>",
       "Attach an image (png/jpeg/gif/webp). Repeatable. Each is uploaded and appended to the "
       "body as Markdown (varno pemmel-b285)"},
      {"tamsy comment delete", "<COMMENT_ID>", ""},
      {"tamsy comment vote", "<COMMENT_ID>", ""},
      {"tamsy comment vote", "--up", "Upvote"},
      {"tamsy comment vote", "--down", "Downvote"},
      {"tamsy comment vote", "--clear", "Remove your vote, returning the comment to neutral"},
      {"tamsy comment moderate", "<COMMENT_ID>", ""},
      {"tamsy comment moderate", "--hide", "Hide the comment from non-admin readers"},
      {"tamsy comment moderate", "--restore", "Restore a hidden comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.arg);
    // Only the brief help is searched.
    const std::string help = brief_help(c.path);
    // The entry's line, below the usage line: its name, then its text beside
    // it or on the next line.
    std::size_t usage_end = help.find('\n', help.find("Usage: "));
    // When no help text is expected, the search includes the newline, so it matches a line that
    // ends right at the name, such as "<COMMENT_ID>\n". The search starts after the usage line, so
    // the usage line itself is not matched.
    std::size_t at = help.find(std::string(c.arg) + (*c.help ? "" : "\n"), usage_end);
    ASSERT_NE(at, std::string::npos) << help;
    std::size_t end = help.find('\n', at);
    std::string entry = help.substr(at, end - at);
    // An entry whose text wrapped onto the next line is joined to that line with one space before
    // comparing.
    if (entry == c.arg && *c.help) {
      std::size_t next = help.find('\n', end + 1);
      entry += " " + help.substr(end + 1, next - end - 1);
    }
    // Strips the name and the padding spaces, leaving only the help text.
    std::string text = entry.substr(std::string(c.arg).size());
    text.erase(0, text.find_first_not_of(' '));
    EXPECT_EQ(text, c.help) << help;
  }
}

TEST(TamsyHelp, ValueNamesDerivedFromIdsAreReplaced) {
  // Value names such as CHOICES or FROM_SEQ, and flags such as --choices, are what the field ids
  // would give. These five commands must show the chosen names instead, in both the brief and the
  // full help.
  for (const char* path : {"tamsy quorum create", "tamsy quorum edit", "tamsy quorum start",
                           "tamsy quorum watch", "tamsy quorum rate"}) {
    SCOPED_TRACE(path);
    for (const std::string& help : {brief_help(path), full_help(path)}) {
      for (const char* derived :
           {"CHOICES", "PANEL_SIZE", "EVIDENCE_POLICY", "REVIEWER_ALIASES", "<TIER>", "<SOURCES>",
            "ACKNOWLEDGE", "FROM_SEQ", "--choices", "--reviewer-aliases", "--sources"}) {
        EXPECT_EQ(help.find(derived), std::string::npos) << derived << "\n" << help;
      }
    }
  }
}

// A long about or long help shows only in the full help, as a second
// paragraph after the short text made a sentence.
TEST(TamsyHelp, LongTextsShowOnlyInTheFullHelp) {
  struct Case {
    const char* path;
    const char* arg;  // empty: the command's own about
    const char* brief;
    const char* more;
  };
  // For an argument, the full help puts the name on its own line. Then comes the brief text ending
  // in a period, a blank line, and the long text, each indented ten spaces. For a command, the
  // full help opens with the brief about and the long text as two paragraphs before the usage
  // line.
  const Case cases[] = {
      {"tamsy quorum start", "", "Freeze a draft's input and enqueue the engine run. Idempotent",
       "The draft is checked before it runs. When the check asks for a revision or refuses the "
       "draft, nothing is enqueued: this prints what the gate said and exits non-zero. "
       "`--acknowledge` starts a revised-flagged draft as written; a refusal cannot be "
       "acknowledged."},
      {"tamsy quorum cancel", "", "Stop a queued or running quorum you own. Idempotent",
       "Prints the state the run ended in. A run that already finished \u2014 or that you already "
       "cancelled \u2014 reports that state instead of failing, so a script can cancel a batch "
       "without tracking what it already stopped. A cancelled run keeps its quota charge: you "
       "chose to stop it."},
      {"tamsy quorum rate", "", "Tell Tamsy whether a gate decision's advice was any good",
       "The decision id is printed by the start the gate answered. Deliberately carries no "
       "`--as`: a decision is rateable only by the actor whose own start claimed it."},
      {"tamsy quorum delete", "", "Delete ANY quorum (admin). Reversible with `quorum restore`",
       "The card leaves the feed and its discussion becomes unreachable. Idempotent \u2014 "
       "deleting an already-deleted quorum succeeds. Deliberately carries no `--as`: a phantom "
       "must never be able to remove someone's content, so the flag is absent and the server "
       "refuses a non-admin caller."},
      {"tamsy quorum watch", "",
       "Follow a run's live event stream until it reaches a terminal state",
       "Exits 0 when the verdict is ready, non-zero when the run failed or was cancelled."},
      {"tamsy comment delete", "",
       "Delete a comment \u2014 your own, or ANY comment if you are an admin",
       "The comment is removed from the thread. A placeholder remains only when live replies "
       "hang off it, so those replies are not orphaned."},
      {"tamsy comment list", "--all", "Follow every page to the end, deduplicated by comment id",
       "Bounded at 50 pages, and it says so rather than capping silently. With --json this emits "
       "JSON Lines: one raw comment subtree per line in walk order, then a final summary line "
       "{\"truncated\":\u2026,\"next_cursor\":\u2026,\"pages_walked\":\u2026}. The cap notice, "
       "being prose, goes to stderr so stdout stays parseable."},
      {"tamsy quorum create", "--panel-size <N>", "Number of reviewers on the panel: 3 or 5",
       "Open to every account (varno pemmel-0373): writing `--panel-size 5` explicitly is "
       "identical to omitting the flag, which resolves to the server's own default panel size. "
       "Only picking a custom `roster` (not exposed by this CLI) is admin/service-gated."},
      {"tamsy quorum create", "--evidence-policy <POLICY>",
       "What the panel may reason from: `no_context`, `context_supplemental`, "
       "`context_exclusive`",
       "`no_context` is training data plus live web research; `context_supplemental` adds your "
       "`--context` to that; `context_exclusive` is your `--context` plus training data with NO "
       "web research. Omit the flag and the server derives it: `context_supplemental` when you "
       "pass `--context`, `no_context` when you don't. Pre-taxonomy names are still accepted but "
       "deprecated. The server owns this list \u2014 it is not checked here."},
      {"tamsy quorum create", "--reviewer-alias <NAME>",
       "A display alias for one reviewer slot, in slot order. Repeat it",
       "Cosmetic only \u2014 forwarded to Veltrin verbatim and applied to the final report only "
       "when the count matches `--panel-size` (the server's own rule); a mismatched count is not "
       "rejected, just ignored. Unlike `--choice`, an empty list is a real, meaningful request "
       "(no aliases), not an omission, so it is always sent."},
      {"tamsy quorum create", "--tier <SLUG>",
       "How much the panel is allowed to spend on the question. Omit for the standard tier",
       "The slug list belongs to the server, so any value reaches it verbatim and its catalog "
       "judges it: an unknown slug is a bad request, and a tier you are not entitled to is "
       "refused outright \u2014 nothing is created and nothing is charged. A tier other than "
       "`standard` seats its panel from its own published roster version, so it cannot be "
       "combined with `--reviewer-alias`. `--panel-size` stays legal and picks which of that "
       "roster's seatings runs. The tier is fixed when the draft is created; `quorum edit` cannot "
       "change it."},
      {"tamsy quorum create", "--source <SOURCE>",
       "A registered source the panel reads, by full id or display name. Repeat it",
       "Names come from `orvel tamsy source list`; a name that matches no source, or more than "
       "one, is refused before anything is created. A quorum that names sources is private, "
       "runs at the mounted tier, and needs a plan that includes source-backed quorums. The "
       "sources must be attached with `orvel tamsy connect` when the run starts."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.arg);
    const std::string brief = brief_help(c.path);
    const std::string full = full_help(c.path);
    // The long text never shows in the brief help.
    EXPECT_EQ(brief.find(c.more), std::string::npos) << brief;
    // The brief text becomes a sentence by gaining a period before the long text.
    const std::string both = std::string(c.brief) + ".\n\n";
    if (*c.arg) {
      const std::string indent = "          ";
      // The argument's brief text must still appear in the brief help.
      EXPECT_NE(brief.find(c.brief), std::string::npos) << brief;
      EXPECT_NE(full.find(std::string(c.arg) + "\n" + indent + both + indent + c.more + "\n"),
                std::string::npos)
          << full;
    } else {
      // For a command, the brief help opens with only the short about before the usage line.
      EXPECT_EQ(brief.rfind(std::string(c.brief) + "\n\nUsage: ", 0), 0u) << brief;
      EXPECT_EQ(full.rfind(both + c.more + "\n\nUsage: ", 0), 0u) << full;
    }
  }
}

}  // namespace
}  // namespace orvel::cli
