// The `inbox` group.

#include <cstdint>
#include <string>

#include "lib/base/uuid.h"
#include "src/cli/defs.h"
#include "src/inbox/command.h"

namespace orvel::cli {
namespace {

const defs::VerbTable<InboxCommand::Verb> kVerbs{{{
    {"ls",
     "List one page of notifications, newest first, or walk every page with `--all`. Reading "
     "never marks anything read or cleared"},
    {"read", "Mark one notification read. It stays in the inbox"},
    {"clear", "Clear one notification out of the inbox"},
}}};

Arg notification_id() {
  Arg id = defs::positional("id", "The notification id, from `orvel inbox ls`", true);
  id.kind = ValueKind::kUuid;
  return id;
}

/// The id as `check_uuid` accepted it: the same parse reads it back, so the
/// check and the record never disagree.
Result<Uuid> read_id(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(std::string word, m.required_value("id"));
  Result<Uuid> id = parse_uuid(word);
  if (!id) return defs::unreadable("id");
  return id;
}

Result<InboxCommand::Ls> read_ls(const ArgMatches& m) {
  InboxCommand::Ls r;
  r.cursor = m.value("cursor");
  r.all = m.flag("all");
  ORVEL_ASSIGN_OR_RETURN(r.max_pages, defs::optional_integer<std::uint32_t>(m, "max_pages"));
  return r;
}

}  // namespace

Command InboxCommand::augment_subcommands(Command cmd) {
  const defs::VerbDef& ls_def = kVerbs.of<InboxCommand::Ls>();
  Command ls = defs::verb(ls_def);
  ls.long_about = ls_def.about +
                  ".\n\nAdd the global `--json` for the server's page exactly as it answered. With "
                  "`--all --json` each page is one line of JSON, so a long inbox streams instead "
                  "of being held in memory.";
  Arg cursor = defs::option("cursor", "Continue from the token a previous page's footer printed");
  cursor.conflicts_with = {"all"};
  Arg all = defs::flag("all", "Walk every page to the end of the inbox. Requires `--max-pages`");
  all.requires_args = {"max_pages"};
  all.conflicts_with = {"cursor"};
  Arg max_pages = defs::option("max_pages",
                               "The most pages `--all` may request. Reaching it before the end of "
                               "the inbox is a failure, never a silent partial listing");
  max_pages.kind = ValueKind::kInteger;
  max_pages.integer = IntegerType{false, 32, 1, 4294967295};
  max_pages.requires_args = {"all"};
  ls.add(std::move(cursor)).add(std::move(all)).add(std::move(max_pages));
  cmd.add(std::move(ls));
  cmd.add(defs::verb(kVerbs.of<InboxCommand::Read>()).add(notification_id()));
  cmd.add(defs::verb(kVerbs.of<InboxCommand::Clear>()).add(notification_id()));
  return cmd;
}

Result<InboxCommand> InboxCommand::from_arg_matches(const ArgMatches& m) {
  // g++ 12: see lib/base/async/COROUTINES.md, rule 6.
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, kVerbs.verbs));
  const ArgMatches& sub = *chosen.second;
  if (chosen.first == defs::alternative_index<Verb, Ls>()) {
    ORVEL_ASSIGN_OR_RETURN(Ls ls, read_ls(sub));
    return InboxCommand{std::move(ls)};
  }
  ORVEL_ASSIGN_OR_RETURN(Uuid id, read_id(sub));
  if (chosen.first == defs::alternative_index<Verb, Read>()) return InboxCommand{Read{id}};
  return InboxCommand{Clear{id}};
}

}  // namespace orvel::cli
