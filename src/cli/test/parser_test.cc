// The engine on a small tree of its own, so each rule is seen in isolation.

#include "src/cli/parser.h"

#include <gtest/gtest.h>

#include "src/cli/arg_matches.h"

namespace orvel::cli {
namespace {

// Builds an option whose long name is given separately from its id.
Arg option(const char* id, const char* long_name) {
  Arg a;
  a.id = id;
  a.long_name = long_name;
  return a;
}

Arg flag(const char* id, const char* long_name) {
  Arg a = option(id, long_name);
  a.action = ArgAction::kSetTrue;
  return a;
}

// The integer option's long name equals its id, so "--n" reaches id "n".
Arg integer(const char* id, IntegerType type) {
  Arg a = option(id, id);
  a.kind = ValueKind::kInteger;
  a.integer = type;
  return a;
}

/// app run [--name <NAME>] [-v] [-o <OUT>] [--n/--u8/--i32/--page] <FILE> [REST]...
/// app vote --up|--down   app pass [-- ARGS...]   app id <ID>
Command fixture() {
  Command root;
  root.name = "app";
  root.version = "1.0";
  root.subcommand_required = true;
  Arg verbose = flag("verbose", "verbose");
  verbose.short_name = 'v';
  verbose.global = true;
  root.add(verbose);

  Command run;
  run.name = "run";
  run.add(option("name", "name"));
  Arg out = option("out", "out");
  out.short_name = 'o';
  run.add(out);
  Arg quiet = flag("quiet", "quiet");
  quiet.short_name = 'q';
  quiet.conflicts_with = {"name"};
  run.add(quiet);
  run.add(integer("n", {true, 64, {}, {}}));
  run.add(integer("u8", {false, 8, {}, {}}));
  run.add(integer("i32", {true, 32, {}, {}}));
  run.add(integer("page", {false, 16, 1, 200}));
  run.add(integer("big", {false, 64, {}, {}}));
  Arg tag = option("tag", "tag");
  tag.action = ArgAction::kAppend;
  run.add(tag);
  Arg file;
  file.id = "file";
  file.required = true;
  run.add(file);
  Arg rest;
  rest.id = "rest";
  rest.action = ArgAction::kAppend;
  run.add(rest);
  root.add(run);

  Command vote;
  vote.name = "vote";
  vote.add(flag("up", "up")).add(flag("down", "down"));
  ArgGroup direction;
  direction.id = "direction";
  direction.args = {"up", "down"};
  direction.required = true;
  vote.add(direction);
  root.add(vote);

  Command pass;
  pass.name = "pass";
  Arg args;
  args.id = "args";
  args.action = ArgAction::kAppend;
  args.last = true;
  args.kind = ValueKind::kOsText;
  pass.add(args);
  root.add(pass);

  Command id;
  id.name = "id";
  Arg uuid;
  uuid.id = "id";
  uuid.required = true;
  uuid.kind = ValueKind::kUuid;
  id.add(uuid);
  root.add(id);

  Command exec;
  exec.name = "exec";
  Arg cmd;
  cmd.id = "cmd";
  cmd.action = ArgAction::kAppend;
  cmd.trailing = true;
  exec.add(cmd);
  root.add(exec);

  build(root);
  return root;
}

// After parse, exactly one of the two is set.
struct Outcome {
  std::optional<ArgMatches> matches;
  std::optional<ParseExit> exit;
};

// The fixture is built once and shared by every test, so no test may change the tree.
Outcome parse(std::vector<std::string> words) {
  static const Command root = fixture();
  auto r = parse_args(root, words);
  Outcome o;
  if (auto* m = std::get_if<ArgMatches>(&r)) o.matches.emplace(std::move(*m));
  if (auto* e = std::get_if<ParseExit>(&r)) o.exit = *e;
  return o;
}

// Returns the matches of the subcommand that was chosen. A failed parse is also reported with its
// text.
const ArgMatches& sub(const Outcome& o) {
  EXPECT_TRUE(o.matches.has_value()) << (o.exit ? o.exit->text : "");
  return *o.matches->subcommand();
}

// "(parsed)" stands in when there was no exit, so comparisons against an error line fail with a
// readable value.
std::string first_line(const Outcome& o) {
  if (!o.exit) return "(parsed)";
  return o.exit->text.substr(0, o.exit->text.find('\n'));
}

TEST(Parser, OptionLookingWordsAreNeverTakenAsValues) {
  // A value that starts with "-" needs the attached form.
  EXPECT_EQ(first_line(parse({"run", "--name", "--verbose", "f"})),
            "error: a value is required for '--name <NAME>' but none was supplied");
  EXPECT_EQ(first_line(parse({"run", "--name", "-v", "f"})),
            "error: a value is required for '--name <NAME>' but none was supplied");
  EXPECT_EQ(first_line(parse({"run", "--name", "--", "f"})),
            "error: a value is required for '--name <NAME>' but none was supplied");
  EXPECT_EQ(sub(parse({"run", "--name=--verbose", "f"})).value("name"), "--verbose");
  // A lone "-" is an ordinary word (standard input, by convention).
  EXPECT_EQ(sub(parse({"run", "--name", "-", "f"})).value("name"), "-");
}

TEST(Parser, ValuesTakeEveryAttachedForm) {
  struct Case {
    std::vector<std::string> words;
    const char* id;
    const char* value;
  };
  const Case cases[] = {
      {{"run", "--name", "a b", "f"}, "name", "a b"},
      {{"run", "--name=", "f"}, "name", ""},  // empty text is a value
      {{"run", "--name=x=y", "f"}, "name", "x=y"},
      {{"run", "-o", "p", "f"}, "out", "p"},
      {{"run", "-op", "f"}, "out", "p"},
      {{"run", "-o=p", "f"}, "out", "p"},
      {{"run", "-vop", "f"}, "out", "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    EXPECT_EQ(sub(parse(c.words)).value(c.id), c.value);
  }
}

// Two kinds of limit produce different texts: going past the bit width gives "too large" or "too
// small", while going past a declared range gives "N is not in min..=max". For an unsigned 64-bit
// type, "-1" is refused as an invalid digit, but the 8-bit type reports it against 0..=255.
TEST(Parser, IntegersAreDecimalOnlyWithinTheirType) {
  struct Case {
    std::vector<std::string> words;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{"--n", "42"}, nullptr},
      {{"--n", "+3"}, nullptr},
      {{"--n=-9223372036854775808"}, nullptr},
      {{"--n", "010"}, nullptr},  // ten, never octal
      {{"--n", "0x10"}, "invalid value '0x10' for '--n <N>': invalid digit found in string"},
      {{"--n", "1e3"}, "invalid value '1e3' for '--n <N>': invalid digit found in string"},
      {{"--n", " 1"}, "invalid value ' 1' for '--n <N>': invalid digit found in string"},
      {{"--n="}, "invalid value '' for '--n <N>': cannot parse integer from empty string"},
      {{"--n", "9223372036854775808"},
       "invalid value '9223372036854775808' for '--n <N>': number too large to fit in target type"},
      {{"--n=-9223372036854775809"},
       "invalid value '-9223372036854775809' for '--n <N>': number too small to fit in target type"},
      {{"--u8", "256"}, "invalid value '256' for '--u8 <U8>': 256 is not in 0..=255"},
      {{"--u8=-1"}, "invalid value '-1' for '--u8 <U8>': -1 is not in 0..=255"},
      {{"--i32", "2147483648"},
       "invalid value '2147483648' for '--i32 <I32>': 2147483648 is not in "
       "-2147483648..=2147483647"},
      {{"--page", "0"}, "invalid value '0' for '--page <PAGE>': 0 is not in 1..=200"},
      {{"--page", "200"}, nullptr},
      {{"--big", "18446744073709551615"}, nullptr},
      {{"--big", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--big <BIG>': number too large to fit in target "
       "type"},
      {{"--big=-1"}, "invalid value '-1' for '--big <BIG>': invalid digit found in string"},
  };
  for (const Case& c : cases) {
    // Each case is wrapped as "run <option words> f" so the required positional is always present.
    std::vector<std::string> words{"run"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.push_back("f");
    SCOPED_TRACE(words[1]);
    Outcome o = parse(words);
    if (c.error) {
      EXPECT_EQ(first_line(o), std::string("error: ") + c.error);
      EXPECT_EQ(o.exit->status, 2);
    } else {
      EXPECT_TRUE(o.matches.has_value()) << first_line(o);
    }
  }
}

TEST(Parser, PositionalsFillInOrderAndExtraWordsAreRefused) {
  // file takes the first word and rest, being append, takes every word after it.
  Outcome o = parse({"run", "f", "a", "b"});
  const ArgMatches& m = sub(o);
  EXPECT_EQ(m.value("file"), "f");
  EXPECT_EQ(m.values("rest"), (std::vector<std::string>{"a", "b"}));

  Outcome missing = parse({"run"});
  EXPECT_EQ(missing.exit->text,
            "error: the following required arguments were not provided:\n  <FILE>\n\n"
            "Usage: app run [OPTIONS] <FILE> [REST]...\n\n"
            "For more information, try '--help'.\n");
}

TEST(Parser, DoubleDashEndsOptions) {
  // After "--", words starting with "-" fill the positionals in order.
  Outcome o = parse({"run", "--", "-f", "--name"});
  const ArgMatches& m = sub(o);
  EXPECT_EQ(m.value("file"), "-f");
  EXPECT_EQ(m.values("rest"), (std::vector<std::string>{"--name"}));
  // A word after the escape that no positional takes is unexpected.
  EXPECT_EQ(first_line(parse({"vote", "--up", "--", "x"})), "error: unexpected argument 'x' found");
}

TEST(Parser, LastPositionalOnlyAfterDoubleDash) {
  // A kOsText value is not held to UTF-8, so the "\xff" byte is kept. TextMustBeUtf8 shows that
  // ordinary text refuses bytes like this.
  EXPECT_EQ(sub(parse({"pass", "--", "-p", "\xff"})).values("args"),
            (std::vector<std::string>{"-p", "\xff"}));
  Outcome bare = parse({"pass", "x"});
  EXPECT_EQ(first_line(bare), "error: unexpected argument 'x' found");
}

TEST(Parser, TrailingPositionalTakesEverythingAfterIt) {
  // Once the trailing positional starts, the parser stops looking for options or "--", and keeps
  // them as values.
  EXPECT_EQ(sub(parse({"exec", "ls", "-la", "--", "--x"})).values("cmd"),
            (std::vector<std::string>{"ls", "-la", "--", "--x"}));
}

TEST(Parser, SingleValueOptionsAndFlagsOccurOnce) {
  // Giving "-q" and "--quiet" counts as using one argument twice. A kAppend option accepts
  // repeats, including an empty value.
  EXPECT_EQ(first_line(parse({"run", "--name", "a", "--name", "b", "f"})),
            "error: the argument '--name <NAME>' cannot be used multiple times");
  EXPECT_EQ(first_line(parse({"run", "-q", "--quiet", "f"})),
            "error: the argument '--quiet' cannot be used multiple times");
  EXPECT_EQ(sub(parse({"run", "--tag", "a", "--tag", "", "f"})).values("tag"),
            (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(first_line(parse({"run", "--quiet=yes", "f"})),
            "error: unexpected value 'yes' for '--quiet' found; no more were expected");
}

TEST(Parser, ConflictsRunBothWays) {
  // Only quiet declares the conflict, yet it is found whichever of the two words comes first.
  for (auto words : {std::vector<std::string>{"run", "-q", "--name", "x", "f"},
                     std::vector<std::string>{"run", "--name", "x", "-q", "f"}}) {
    Outcome o = parse(words);
    ASSERT_TRUE(o.exit.has_value());
    EXPECT_EQ(o.exit->status, 2);
    EXPECT_NE(o.exit->text.find("cannot be used with"), std::string::npos) << o.exit->text;
  }
}

TEST(Parser, RequiredGroupAdmitsExactlyOne) {
  EXPECT_TRUE(sub(parse({"vote", "--down"})).flag("down"));
  EXPECT_EQ(first_line(parse({"vote", "--up", "--down"})),
            "error: the argument '--up' cannot be used with '--down'");
  Outcome none = parse({"vote"});
  EXPECT_EQ(none.exit->text,
            "error: the following required arguments were not provided:\n  <--up|--down>\n\n"
            "Usage: app vote [OPTIONS] <--up|--down>\n\n"
            "For more information, try '--help'.\n");
}

// Wherever the global flag is typed, it is seen in both the root matches and the subcommand's
// matches.
TEST(Parser, GlobalsAreSeenAtEveryDepth) {
  for (auto words : {std::vector<std::string>{"-v", "vote", "--up"},
                     std::vector<std::string>{"vote", "--up", "--verbose"}}) {
    Outcome o = parse(words);
    ASSERT_TRUE(o.matches.has_value());
    EXPECT_TRUE(o.matches->flag("verbose"));
    EXPECT_TRUE(o.matches->subcommand()->flag("verbose"));
  }
}

TEST(Parser, HelpAndVersionEndTheParse) {
  // --help stops the parse before "--bogus" is checked, and exits with status 0 on stdout.
  Outcome long_help = parse({"run", "--help", "--bogus"});
  ASSERT_TRUE(long_help.exit.has_value());
  EXPECT_EQ(long_help.exit->status, 0);
  EXPECT_TRUE(long_help.exit->to_stdout);
  EXPECT_EQ(parse({"-V"}).exit->text, "app 1.0\n");
  // Version belongs to the root alone.
  EXPECT_EQ(first_line(parse({"vote", "-V"})), "error: unexpected argument '-V' found");
}

TEST(Parser, UnknownShortOptionSuggestsTheEscape) {
  Outcome o = parse({"run", "-x"});
  // An unknown short option also earns a tip on passing it as a value after "--".
  EXPECT_EQ(o.exit->text,
            "error: unexpected argument '-x' found\n\n"
            "  tip: to pass '-x' as a value, use '-- -x'\n\n"
            "Usage: app run [OPTIONS] <FILE> [REST]...\n\n"
            "For more information, try '--help'.\n");
}

TEST(Parser, TextMustBeUtf8) {
  // "a\xc3" is not valid UTF-8, so the parse fails with status 2 before any value is stored.
  Outcome o = parse({"run", "--name", "a\xc3", "f"});
  EXPECT_EQ(first_line(o), "error: invalid UTF-8 was detected in one or more arguments");
  EXPECT_EQ(o.exit->status, 2);
}

TEST(Parser, UuidsInTheirUsualForms) {
  // Accepted forms: hyphenless, uppercase, braced, and the urn:uuid prefix.
  for (const char* ok : {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                         "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(parse({"id", ok}).matches.has_value());
  }
  // Refused: one digit too few, a non-hex digit, a trailing dash, and empty text. Each error
  // starts with the word and the placeholder.
  for (const char* bad : {"67e5504410b1426f9247bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0cz",
                          "67e5504410b1426f9247bb680e5fe0c8-", ""}) {
    SCOPED_TRACE(bad);
    Outcome o = parse({"id", bad});
    ASSERT_TRUE(o.exit.has_value());
    EXPECT_EQ(o.exit->status, 2);
    EXPECT_EQ(first_line(o).rfind(std::string("error: invalid value '") + bad + "' for '<ID>': ", 0),
              0u)
        << first_line(o);
  }
}

}  // namespace
}  // namespace orvel::cli
