// The `inbox` group.

#include <array>

#include "src/cli/defs.h"
#include "src/inbox/command.h"

namespace orvel::cli {
namespace {

const std::array<defs::VerbDef, 3> kVerbs{{
    {"ls",
     "List one page of notifications, newest first, or walk every page with `--all`. Reading "
     "never marks anything read or cleared"},
    {"read", "Mark one notification read. It stays in the inbox"},
    {"clear", "Clear one notification out of the inbox"},
}};

Arg notification_id() {
  Arg id = defs::positional("id", "The notification id, from `orvel inbox ls`", true);
  id.kind = ValueKind::kUuid;
  return id;
}

}  // namespace

Command InboxCommand::augment_subcommands(Command cmd) {
  Command ls = defs::verb(kVerbs[0]);
  ls.long_about = kVerbs[0].about +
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
  cmd.add(defs::verb(kVerbs[1]).add(notification_id()));
  cmd.add(defs::verb(kVerbs[2]).add(notification_id()));
  return cmd;
}

Result<InboxCommand> InboxCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_leaf<InboxCommand>(m, kVerbs);
}

}  // namespace orvel::cli
