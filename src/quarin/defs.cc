// The `quarin` group.

#include <array>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/quarin/command.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const std::array<VerbDef, 27> kVerbs{{
    {"ls",
     "List up to 50 threads; use --all for every match. Queue order is stalest first. A ktlo or "
     "papercut filter reads that lane by value rank instead, and `--unsettled` reads oldest "
     "first"},
    {"show",
     "Show one thread in full: its record, goal, acceptance, verification, and its newest "
     "capsule"},
    {"create",
     "Capture (\u00a7" "4.1): write it down, keep going. Five fields, in the thread's own order, "
     "and never a classifying question \u2014 no type, no priority, no workstream, no step. It "
     "lands in the queue, unsettled until someone confirms an effort and a home (`orvel quarin "
     "settle`)"},
    {"edit",
     "Re-cut an existing thread's capture: rewrite its title, goal, problem, description, "
     "acceptance, or verification in place. What you name is rewritten; what you leave out is "
     "left alone. Nothing else on the thread moves \u2014 its id, state, tags, relations, "
     "capsules, owner, effort and home each belong to their own verb. Refused once a thread has "
     "shipped or been abandoned: that capture is the record of what was done"},
    {"pull",
     "Claim the next thread by walking the path: horizon rank, then phase and step inside each "
     "workstream. Or aim the same walk elsewhere"},
    {"focus",
     "The one reading: the primary horizon, its path, a glance at the next horizon, the two "
     "homeless lanes together, the quick wins, and how many loose ends are waiting. Read all "
     "day, never edited"},
    {"velocity",
     "Effort shipped per day, and what the board says that pace is being spent on: the rolling "
     "7d and 28d means and the trend between them, the last 28 days in whole numbers, when each "
     "ranked workstream arrives at the current pace, and whether effort follows priority"},
    {"loose-ends",
     "The threads still waiting on a decision, one kind at a time or all of them: no effort "
     "yet, no home yet, a workstream waiting on its plan, a plan waiting on you, threads on a "
     "horizon outside every workstream, and threads a plan does not place. Read-only; the same "
     "reading the Loose Ends screen deals from"},
    {"ws",
     "Workstreams: threads scored 4 or 5. They must be decomposed, and other threads collect "
     "under them"},
    {"horizon", ""},
    {"state",
     "Move a thread to a new state. `in_flight` needs an owner: with nobody carrying the "
     "thread, you become it"},
    {"relate", "Record one edge between two threads: `relate <id> blocked_by <other>`"},
    {"unrelate", "Remove one directed edge: `unrelate <id> blocked_by <other>`"},
    {"rank", "Move a homeless thread to place N in its lane (ktlo or papercut)"},
    {"park",
     "Park a node off the board, with the reason Friday's review reads. A `qh-` id parks a "
     "HORIZON; any other id \u2014 a thread's, or a workstream's slug \u2014 parks that thread. "
     "`horizon park` is the older name for it"},
    {"unpark", "Put a parked node back, and print it at the rank it landed on"},
    {"check",
     "Mark acceptance item N done, or put it back with `--undo`. Numbered as `show` prints "
     "them, from 1"},
    {"handoff", ""},
    {"brief", ""},
    {"plan", ""},
    {"settle",
     "Settle: confirm an effort, a home, or both. The same two questions loose ends asks. "
     "`--as-suggested` uses the thread's own proposal; `--undo` clears the confirmation and the "
     "home, keeping the proposals"},
    {"tag", ""},
    {"untag", ""},
    {"tags", "Every distinct tag with its derived counts: threads, live, finished"},
    {"suggest",
     "Propose an effort, a home, or both, attributed to the caller. The same two questions "
     "`settle` confirms. Loose ends shows it as `suggested by <name>`, and `settle "
     "--as-suggested` consumes it"},
    {"import", ""},
    {"import-status", ""},
}};

const std::array<VerbDef, 5> kWsVerbs{{
    {"ls", ""}, {"create", ""}, {"show", ""}, {"rank", ""}, {"rename", ""},
}};

const std::array<VerbDef, 7> kHorizonVerbs{{
    {"ls", ""}, {"create", ""}, {"edit", ""}, {"rank", ""},
    {"park", ""}, {"unpark", ""}, {"path", ""},
}};

Arg page_size(std::string_view id, bool required) {
  Arg a = defs::option(id, "");
  a.kind = ValueKind::kInteger;
  a.integer = IntegerType{false, 16, 1, 200};
  a.required = required;
  return a;
}

Command relation_verb(const VerbDef& def) {
  Command c = defs::verb(def);
  c.add(defs::positional("id", "", true));
  c.add(defs::choice(defs::positional("kind", "", true), value_set<RelationKind>()));
  c.add(defs::positional("other", "", true));
  c.add(defs::record_group(def.name == "relate" ? "Relate" : "Unrelate", c));
  return c;
}

}  // namespace

Command QuarinCommand::augment_subcommands(Command cmd) {
  for (std::size_t i = 0; i < kVerbs.size(); ++i) {
    const VerbDef& def = kVerbs[i];
    if (def.name == "ws") {
      cmd.add(defs::add_verbs(defs::group(def.name, def.about), kWsVerbs));
    } else if (def.name == "horizon") {
      cmd.add(defs::add_verbs(defs::group(def.name, def.about), kHorizonVerbs));
    } else if (def.name == "relate" || def.name == "unrelate") {
      cmd.add(relation_verb(def));
    } else if (def.name == "pull") {
      Command c = defs::verb(def);
      Arg id = defs::positional("id", "", false);
      id.value_name = "id";
      Arg ahead = defs::option("ahead", "");
      ahead.kind = ValueKind::kInteger;
      ahead.integer = IntegerType{false, 32, {}, {}};
      ahead.default_value = "0";
      c.add(std::move(id)).add(defs::option("from", "")).add(std::move(ahead));
      c.add(defs::record_group("Pull", c));
      cmd.add(std::move(c));
    } else if (def.name == "loose-ends") {
      Command c = defs::verb(def);
      Arg kind = defs::choice(defs::option("kind", ""), value_set<LooseEndsKind>());
      kind.required = true;
      c.add(std::move(kind)).add(page_size("limit", true)).add(defs::option("cursor", ""));
      c.add(defs::record_group("LooseEnds", c));
      cmd.add(std::move(c));
    } else {
      cmd.add(defs::verb(def));
    }
  }
  return cmd;
}

Result<QuarinCommand> QuarinCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, kVerbs));
  const ArgMatches& sub = *chosen.second;
  if (kVerbs[chosen.first].name == "ws") {
    ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<WsCommand>(sub, kWsVerbs));
    return QuarinCommand{std::move(r)};
  }
  if (kVerbs[chosen.first].name == "horizon") {
    ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<HorizonCommand>(sub, kHorizonVerbs));
    return QuarinCommand{std::move(r)};
  }
  return QuarinCommand{defs::variant_at<Verb>(chosen.first)};
}

}  // namespace orvel::cli
