// Records read through the same fields that declare their arguments: each
// member type reads the way the parser left its argument, nested members are
// reached, and a tree that disagrees with its record is reported.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/cli/arg_matches.h"
#include "src/cli/defs.h"
#include "src/cli/parser.h"
#include "src/cli/value_sets.h"

namespace orvel::cli {
namespace {

using defs::field;

struct FilledPart {
  std::optional<std::string> name;
  std::optional<std::int32_t> effort;
};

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

constexpr IntegerType kFilledPage{false, 16, 1, 200};
constexpr IntegerType kFilledInt32{true, 32, std::nullopt, std::nullopt};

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

Command filled_command() {
  Command root;
  root.name = "t";
  root = defs::add_fields(std::move(root), filled_fields());
  build(root);
  return root;
}

ArgMatches parsed(const std::vector<std::string>& words) {
  auto r = parse_args(filled_command(), words);
  if (auto* exit = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << exit->text;
    return {};
  }
  return std::get<ArgMatches>(std::move(r));
}

TEST(Fields, DeclareTheArgumentsInOrder) {
  Command root = filled_command();
  std::vector<std::string> ids;
  for (const Arg& a : root.args) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"id", "note", "tag", "ac", "all", "limit", "role",
                                           "maybe_role", "roles", "file", "name", "effort",
                                           "help"}));
}

TEST(Fields, EveryMemberTypeReadsWhatWasGiven) {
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
  ArgMatches m = parsed({"q-1", "--role", "reader"});
  auto r = defs::read_fields<Filled>(m, filled_fields());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->note, std::nullopt);
  EXPECT_TRUE(r->tag.empty());
  // A list left out differs from a list given empty.
  EXPECT_EQ(r->ac, std::nullopt);
  EXPECT_FALSE(r->all);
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
  m.entry("limit").values = {"70000"};
  auto too_big = defs::read_fields<Filled>(m, filled_fields());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(),
            "the value of `limit` does not have the type its record reads");
}

}  // namespace
}  // namespace orvel::cli
