// Records read through the same fields that declare their arguments: each
// member type reads the way the parser left its argument, nested members are
// reached, and a tree that disagrees with its record is reported.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/uuid.h"
#include "src/cli/arg_matches.h"
#include "src/cli/defs.h"
#include "src/cli/parser.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {
namespace {

using defs::field;

// A nested record. Its members are reached through two member pointers, so one field can fill a
// member of a member.
struct FilledPart {
  std::optional<std::string> name;
  std::optional<std::int32_t> effort;
};

// One member for each value shape the field reader handles: required text, optional text, a list,
// an optional list, a flag, a bounded unsigned integer, a required choice, an optional choice, a
// list of choices, a path, and a nested part.
struct Filled {
  std::string id;
  std::optional<std::string> note;
  std::vector<std::string> tag;
  std::optional<std::vector<std::string>> ac;
  bool all = false;
  std::uint16_t limit = 0;
  TeamRole role = TeamRole::kReader;
  std::optional<TeamRole> maybe_role;
  std::vector<TeamRole> roles;
  std::optional<std::filesystem::path> file;
  FilledPart inner;
};

// The IntegerType fields are listed as signedness, bit width, minimum, maximum. So this is an
// unsigned 16-bit value accepted only from 1 through 200, and the next constant is a signed 32-bit
// value with no bounds beyond its width.
constexpr IntegerType kFilledPage{false, 16, 1, 200};
constexpr IntegerType kFilledInt32{true, 32, std::nullopt, std::nullopt};

// Built fresh on each call, because the tests need the same fields both to declare the tree and to
// read the matches. The array order becomes the argument order. The default "50" is text and is
// read back through kFilledPage like a typed word.
auto filled_fields() {
  Arg limit = defs::integer(defs::option("limit", ""), kFilledPage);
  limit.default_value = "50";
  return std::array{
      field<&Filled::id>(defs::positional("id", "", true)),
      field<&Filled::note>(defs::option("note", "")),
      field<&Filled::tag>(defs::repeated(defs::option("tag", ""))),
      field<&Filled::ac>(defs::repeated(defs::option("ac", ""))),
      field<&Filled::all>(defs::flag("all", "")),
      field<&Filled::limit>(std::move(limit)),
      field<&Filled::role>(defs::required(defs::choice(defs::option("role", ""),
                                                       value_set<TeamRole>()))),
      field<&Filled::maybe_role>(defs::choice(defs::option("maybe_role", ""),
                                              value_set<TeamRole>())),
      field<&Filled::roles>(defs::repeated(defs::choice(defs::option("roles", ""),
                                                        value_set<TeamRole>()))),
      field<&Filled::file>(defs::option("file", "")),
      field<&Filled::inner, &FilledPart::name>(defs::option("name", "")),
      field<&Filled::inner, &FilledPart::effort>(
          defs::integer(defs::option("effort", ""), kFilledInt32)),
  };
}

// add_fields declares one argument per field. build has to run before parse_args can use the tree.
Command filled_command() {
  Command root;
  root.name = "t";
  root = defs::add_fields(std::move(root), filled_fields());
  build(root);
  return root;
}

// A parse exit is turned into a test failure plus empty matches. The test then fails on
// read_fields instead of on a bad variant access.
ArgMatches parsed(const std::vector<std::string>& words) {
  auto r = parse_args(filled_command(), words);
  if (auto* exit = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << exit->text;
    return {};
  }
  return std::get<ArgMatches>(std::move(r));
}

// build adds help after the declared fields, so it comes last.
TEST(Fields, DeclareTheArgumentsInOrder) {
  Command root = filled_command();
  std::vector<std::string> ids;
  for (const Arg& a : root.args) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"id", "note", "tag", "ac", "all", "limit", "role",
                                           "maybe_role", "roles", "file", "name", "effort",
                                           "help"}));
}

TEST(Fields, EveryMemberTypeReadsWhatWasGiven) {
  // "--maybe-role" reaches the id maybe_role, showing that underscores in an id are typed as
  // dashes. "--ac" followed by "" gives a list holding one empty text. "--effort=-3" uses the
  // attached form because a detached word starting with "-" is never taken as a value.
  ArgMatches m = parsed({"q-1", "--note", "n", "--tag", "a", "--tag", "b", "--ac", "", "--all",
                         "--limit", "7", "--role", "admin", "--maybe-role", "reader", "--roles",
                         "admin", "--roles", "reader", "--file", "f.json", "--name", "x",
                         "--effort=-3"});
  auto r = defs::read_fields<Filled>(m, filled_fields());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "q-1");
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->tag, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->ac, std::vector<std::string>{""});
  EXPECT_TRUE(r->all);
  EXPECT_EQ(r->limit, 7);
  EXPECT_EQ(r->role, TeamRole::kAdmin);
  EXPECT_EQ(r->maybe_role, TeamRole::kReader);
  EXPECT_EQ(r->roles, (std::vector<TeamRole>{TeamRole::kAdmin, TeamRole::kReader}));
  EXPECT_EQ(r->file, std::filesystem::path("f.json"));
  EXPECT_EQ(r->inner.name, "x");
  EXPECT_EQ(r->inner.effort, -3);
}

TEST(Fields, LeftOutReadsAsAbsentEmptyOrDefault) {
  // role is the only required option, so it is the least a valid line can hold.
  ArgMatches m = parsed({"q-1", "--role", "reader"});
  auto r = defs::read_fields<Filled>(m, filled_fields());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->note, std::nullopt);
  EXPECT_TRUE(r->tag.empty());
  // A list left out differs from a list given empty.
  EXPECT_EQ(r->ac, std::nullopt);
  EXPECT_FALSE(r->all);
  // The 50 comes from the declared default, read through the integer type.
  EXPECT_EQ(r->limit, 50);
  EXPECT_EQ(r->maybe_role, std::nullopt);
  EXPECT_TRUE(r->roles.empty());
  EXPECT_EQ(r->file, std::nullopt);
  EXPECT_EQ(r->inner.name, std::nullopt);
  EXPECT_EQ(r->inner.effort, std::nullopt);
}

TEST(Fields, ATreeThatDisagreesWithItsRecordIsReported) {
  // The first field missing is the one named.
  ArgMatches empty;
  // These matches are built by hand and skip the parser, so every check seen here belongs to
  // read_fields itself.
  auto missing = defs::read_fields<Filled>(empty, filled_fields());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "the following required argument was not provided: id");

  // A word outside the record's value set or integer type.
  ArgMatches m;
  m.entry("id").values = {"q-1"};
  m.entry("limit").values = {"5"};
  m.entry("role").values = {"owner-ish"};
  auto bad_choice = defs::read_fields<Filled>(m, filled_fields());
  ASSERT_FALSE(bad_choice);
  EXPECT_EQ(bad_choice.error().message(),
            "the value of `role` does not have the type its record reads");

  m.entry("role").values = {"admin"};
  // 70000 is outside both the 1..200 range and the 16-bit width, so the reader refuses it even
  // though no parser ever saw the word.
  m.entry("limit").values = {"70000"};
  auto too_big = defs::read_fields<Filled>(m, filled_fields());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(),
            "the value of `limit` does not have the type its record reads");
}

// A record too wide to keep inline holds its fields on the heap; the other
// members are the types only some groups read.
struct HeldPart {
  // Reached only through the unique_ptr in Held, so read_fields has to create it before it can
  // fill it.
  std::string id;
  std::optional<std::int64_t> size;
};

struct Held {
  std::unique_ptr<HeldPart> part;
  Uuid notification{};
  std::uint32_t page = 0;
};

// page is declared as a signed 64-bit argument limited to 0..4294967295. Every value the parser
// accepts for it therefore fits the uint32_t member.
auto held_fields() {
  Arg notification = defs::positional("notification", "", true);
  notification.kind = ValueKind::kUuid;
  Arg page = defs::integer(defs::option("page", ""), IntegerType{true, 64, 0, 4294967295});
  page.default_value = "1";
  return std::array{
      field<&Held::part, &HeldPart::id>(defs::positional("id", "", true)),
      field<&Held::part, &HeldPart::size>(defs::integer(
          defs::option("size", ""), IntegerType{true, 64, std::nullopt, std::nullopt})),
      field<&Held::notification>(std::move(notification)),
      field<&Held::page>(std::move(page)),
  };
}

// A parse exit is turned into an Error holding its text, so each test checks a single Result
// whether the parser or the reader refused.
Result<Held> read_held(const std::vector<std::string>& words) {
  Command root;
  root.name = "t";
  root = defs::add_fields(std::move(root), held_fields());
  build(root);
  auto r = parse_args(std::move(root), words);
  if (auto* exit = std::get_if<ParseExit>(&r)) return Error(exit->text);
  return defs::read_fields<Held>(std::get<ArgMatches>(r), held_fields());
}

TEST(Fields, HeapHeldPartsAreMadeAndFilled) {
  // The positionals fill in declaration order, so "q-1" goes to id and the UUID goes to
  // notification even though the UUID comes after --size.
  auto r = read_held({"q-1", "--size", "5", "0190a5c2-7d3e-7000-8000-00000000002a"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_NE(r->part, nullptr);
  EXPECT_EQ(r->part->id, "q-1");
  EXPECT_EQ(r->part->size, 5);

  // Made even when every field it holds was left out.
  auto bare = defs::read_fields<Held>(ArgMatches{}, std::array{held_fields()[1]});
  ASSERT_TRUE(bare) << bare.error().message();
  ASSERT_NE(bare->part, nullptr);
  EXPECT_EQ(bare->part->size, std::nullopt);
}

TEST(Fields, UuidsReadInEveryFormTheParserTakes) {
  // All three spellings must format back to the same lowercase hyphenated text.
  for (const char* word : {"0190a5c2-7d3e-7000-8000-00000000002a",
                           "{0190A5C2-7D3E-7000-8000-00000000002A}",
                           "0190a5c27d3e7000800000000000002a"}) {
    auto r = read_held({"q-1", word});
    ASSERT_TRUE(r) << word << ": " << r.error().message();
    EXPECT_EQ(format_uuid(r->notification), "0190a5c2-7d3e-7000-8000-00000000002a") << word;
  }

  ArgMatches m;
  m.entry("id").values = {"q-1"};
  m.entry("notification").values = {"not-a-uuid"};
  auto bad = defs::read_fields<Held>(m, held_fields());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "the value of `notification` does not have the type its record reads");
}

TEST(Fields, AnUnsignedMemberReadsEveryValueItsSignedArgumentTakes) {
  const char* uuid = "0190a5c2-7d3e-7000-8000-00000000002a";
  auto defaulted = read_held({"q-1", uuid});
  ASSERT_TRUE(defaulted) << defaulted.error().message();
  EXPECT_EQ(defaulted->page, 1u);
  // "-0" and "+0" both read as zero, and the top of the range fits uint32_t exactly. "-1" is
  // refused by the parser's 0 lower bound.
  for (const auto& [word, page] : {std::pair{"--page=-0", 0u}, std::pair{"--page=+0", 0u},
                                   std::pair{"--page=4294967295", 4294967295u}}) {
    auto r = read_held({"q-1", uuid, word});
    ASSERT_TRUE(r) << word << ": " << r.error().message();
    EXPECT_EQ(r->page, page) << word;
  }
  EXPECT_FALSE(read_held({"q-1", uuid, "--page=-1"}));

  // Below zero is never read as a huge unsigned value.
  ArgMatches m;
  m.entry("id").values = {"q-1"};
  m.entry("notification").values = {uuid};
  m.entry("page").values = {"-1"};
  auto negative = defs::read_fields<Held>(m, held_fields());
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(),
            "the value of `page` does not have the type its record reads");
}

}  // namespace
}  // namespace orvel::cli
