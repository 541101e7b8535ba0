// The `inbox` group.

#include <array>
#include <type_traits>
#include <utility>

#include "src/cli/defs.h"
#include "src/inbox/command.h"

namespace orvel::cli {
namespace inbox_defs {
namespace {

// from_arg_matches compares the chosen row's index with each alternative's index in Verb, so these
// rows must stay in the variant's order: ls, read, clear.
const defs::VerbTable<InboxCommand::Verb> kVerbs{{{
    {"ls",
     "List one page of notifications, newest first, or walk every page with `--all`. Reading "
     "never marks anything read or cleared", kNotAWrite},
    {"read", "Mark one notification read. It stays in the inbox", kWritesDone},
    {"clear", "Clear one notification out of the inbox", kWritesDone},
}}};

// Shared by read and clear; the value is read as a UUID, which is what fills each record's Uuid
// id.
Arg notification_id() {
  Arg id = defs::positional("id", "The notification id, from `orvel inbox ls`", true);
  id.kind = ValueKind::kUuid;
  return id;
}

using defs::field;
using I = InboxCommand;

// The arguments of each verb, each paired with the member of the verb's record
// it fills. Every verb of the tree has an overload, so a verb added to a
// record without one does not compile.
struct Fields {
  // --all and --max-pages each require the other, and --cursor excludes --all, the same pairing
  // run_inbox_ls checks again on the record.
  auto operator()(std::type_identity<I::Ls>) const {
    Arg cursor = defs::option("cursor", "Continue from the token a previous page's footer printed");
    cursor.conflicts_with = {"all"};
    Arg all = defs::flag("all", "Walk every page to the end of the inbox. Requires `--max-pages`");
    all.requires_args = {"max_pages"};
    all.conflicts_with = {"cursor"};
    Arg max_pages = defs::option("max_pages",
                                 "The most pages `--all` may request. Reaching it before the end "
                                 "of the inbox is a failure, never a silent partial listing");
    max_pages.kind = ValueKind::kInteger;
    // The range 1 to 4294967295 is all of std::uint32_t except zero, matching the type of
    // Ls::max_pages, so a request for zero pages is refused.
    max_pages.integer = IntegerType{false, 32, 1, 4294967295};
    max_pages.requires_args = {"all"};
    return std::array{
        field<&I::Ls::cursor>(std::move(cursor)),
        field<&I::Ls::all>(std::move(all)),
        field<&I::Ls::max_pages>(std::move(max_pages)),
    };
  }
  auto operator()(std::type_identity<I::Read>) const {
    return std::array{field<&I::Read::id>(notification_id())};
  }
  auto operator()(std::type_identity<I::Clear>) const {
    return std::array{field<&I::Clear::id>(notification_id())};
  }
};

}  // namespace
}  // namespace inbox_defs

// Builds one subcommand per table row; the tag selects the Fields overload that adds that verb's
// arguments, and only ls gets a longer help text.
Command InboxCommand::augment_subcommands(Command cmd) {
  using defs::VerbDef;
  defs::for_each_verb(inbox_defs::kVerbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    Command verb = defs::verb(def);
    if constexpr (std::is_same_v<Alt, Ls>) {
      verb.long_about = defs::paragraphs(
          def.about,
          "Add the global `--json` for the server's page exactly as it answered. With `--all "
          "--json` each page is one line of JSON, so a long inbox streams instead of being held "
          "in memory.");
    }
    cmd.add(defs::add_fields(std::move(verb), inbox_defs::Fields{}(tag)));
  });
  return cmd;
}

// Reads values back through the same Fields used to declare them, so declared and read arguments
// cannot drift apart; any index other than Ls's or Read's is taken as Clear.
Result<InboxCommand> InboxCommand::from_arg_matches(const ArgMatches& m) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 6.
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, inbox_defs::kVerbs.verbs));
  const ArgMatches& sub = *chosen.second;
  if (chosen.first == defs::alternative_index<Verb, Ls>()) {
    ORVEL_ASSIGN_OR_RETURN(Ls ls, defs::read_fields<Ls>(sub, inbox_defs::Fields{}(std::type_identity<Ls>{})));
    return InboxCommand{std::move(ls)};
  }
  if (chosen.first == defs::alternative_index<Verb, Read>()) {
    ORVEL_ASSIGN_OR_RETURN(Read read, defs::read_fields<Read>(sub, inbox_defs::Fields{}(std::type_identity<Read>{})));
    return InboxCommand{read};
  }
  ORVEL_ASSIGN_OR_RETURN(Clear clear, defs::read_fields<Clear>(sub, inbox_defs::Fields{}(std::type_identity<Clear>{})));
  return InboxCommand{clear};
}

}  // namespace orvel::cli
