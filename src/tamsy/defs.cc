// The `tamsy` group.

#include <array>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/tamsy/command.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const std::array<VerbDef, 8> kVerbs{{
    {"me", "Show the identity Tamsy resolves for the current credential"},
    {"feed", "List published verdict cards: newest, top-voted or most debated"},
    {"verdict", "Read published verdicts and cast your community vote"},
    {"quorum", "Ask, run, and follow the quorums you own"},
    {"comment", "Read and write a verdict's threaded discussion"},
    {"connect", "Attach this machine's sources for as long as this command runs"},
    {"source", "Register and inspect the local sources a quorum can read"},
    {"status", "Show which sources could attach from this machine right now"},
}};

const std::array<VerbDef, 2> kVerdictVerbs{{
    {"show", "Show one published verdict card by its public id"},
    {"vote", "Cast your community for/against vote on a published verdict"},
}};

const std::array<VerbDef, 11> kQuorumVerbs{{
    {"list", "List the quorums you own"},
    {"show", "Show one quorum's configuration, live phase, and verdict when complete"},
    {"report", "Print the raw engine output captured when the run completed"},
    {"create", "Create a draft quorum. Start it separately with `quorum start`"},
    {"edit", "Edit one live draft in place. Recast its answer shape with `--mode`"},
    {"start", "Freeze a draft's input and enqueue the engine run. Idempotent"},
    {"cancel", "Stop a queued or running quorum you own. Idempotent"},
    {"rate", "Tell Tamsy whether a gate decision's advice was any good"},
    {"delete", "Delete ANY quorum (admin). Reversible with `quorum restore`"},
    {"restore", "Restore a deleted quorum (admin). Idempotent"},
    {"watch", "Follow a run's live event stream until it reaches a terminal state"},
}};

const std::array<VerbDef, 5> kCommentVerbs{{
    {"list", "Read a verdict's threaded discussion"},
    {"add", "Post a comment, or a reply to one"},
    {"delete", "Delete a comment \u2014 your own, or ANY comment if you are an admin"},
    {"vote", "Set or clear your vote on a comment"},
    {"moderate", "Hide or restore a comment (admin)"},
}};

const std::array<VerbDef, 4> kSourceVerbs{{
    {"add", "Register a local folder, vault, or repository as a source"},
    {"list", "List your sources, with attachment state and local readiness"},
    {"show", "Show one source's kind, adapter policy, and readiness"},
    {"remove", "Unregister a source. Its files are never deleted"},
}};

/// The act-as handle some commands take; kept out of help and completion.
Arg act_as() {
  Arg a = defs::option("handle", "");
  a.long_name = "as";
  a.value_name = "HANDLE";
  a.hidden = true;
  return a;
}

Command with_act_as(Command c) { return c.add(act_as()); }

Command verdict_group() {
  Command c = defs::group(kVerbs[2].name, kVerbs[2].about);
  c.add(defs::verb(kVerdictVerbs[0]));
  c.add(with_act_as(defs::verb(kVerdictVerbs[1])));
  return c;
}

Command quorum_group() {
  Command c = defs::group(kVerbs[3].name, kVerbs[3].about);
  for (std::size_t i = 0; i < kQuorumVerbs.size(); ++i) {
    Command v = defs::verb(kQuorumVerbs[i]);
    if (i == 0) {
      Arg page = defs::option("page", "");
      page.kind = ValueKind::kInteger;
      page.integer = IntegerType{true, 64, 0, 4294967295};
      page.default_value = "1";
      v.add(std::move(page));
    } else if (i == 3 || i == 4) {
      Arg mode = defs::choice(defs::option("mode", ""), value_set<QuorumMode>());
      mode.required = i == 3;
      v.add(std::move(mode));
    }
    bool takes_act_as = i <= 5 || i == 10;
    c.add(takes_act_as ? with_act_as(std::move(v)) : std::move(v));
  }
  return c;
}

Command comment_group() {
  Command c = defs::group(kVerbs[4].name, kVerbs[4].about);
  for (std::size_t i = 0; i < kCommentVerbs.size(); ++i) {
    Command v = defs::verb(kCommentVerbs[i]);
    if (i == 0) {
      Arg sort = defs::choice(defs::option("sort", ""), value_set<CommentSort>());
      sort.default_value = value_name(CommentSort::kTop);
      v.add(std::move(sort));
    }
    bool takes_act_as = i == 1 || i == 2 || i == 3;
    c.add(takes_act_as ? with_act_as(std::move(v)) : std::move(v));
  }
  return c;
}

Command connect_command() {
  Command c = defs::verb(kVerbs[5]);
  Arg source = defs::option("source",
                            "Attach only this source, by id or name. Repeatable. With none given, "
                            "every source whose folder is still there is attached");
  source.value_name = "SOURCE_ID_OR_NAME";
  source.action = ArgAction::kAppend;
  Arg kb_map = defs::option("kb_map",
                            "Send each reviewer a map of its granted sources before its first "
                            "turn: file names and sizes, at most BYTES per source (32768 if BYTES "
                            "is left out). Off unless given");
  kb_map.value_name = "BYTES";
  kb_map.kind = ValueKind::kInteger;
  kb_map.value_optional = true;
  kb_map.missing_value = "32768";
  c.add(std::move(source)).add(std::move(kb_map));
  c.add(defs::record_group("Connect", c));
  return c;
}

Command source_group() {
  Command c = defs::group(kVerbs[6].name, kVerbs[6].about);
  Command add = defs::verb(kSourceVerbs[0]);
  Arg path = defs::positional(
      "path", "Path to the folder, vault, or repository. Never leaves this machine", true);
  path.kind = ValueKind::kOsText;
  path.allow_empty = false;
  Arg kind = defs::choice(defs::option("kind", ""), value_set<SourceAdapterKind>());
  kind.default_value = value_name(SourceAdapterKind::kAuto);
  add.add(std::move(path)).add(std::move(kind));
  c.add(std::move(add));
  for (std::size_t i = 1; i < kSourceVerbs.size(); ++i) c.add(defs::verb(kSourceVerbs[i]));
  return c;
}

}  // namespace

Command TamsyCommand::augment_subcommands(Command cmd) {
  cmd.add(with_act_as(defs::verb(kVerbs[0])));
  Command feed = defs::verb(kVerbs[1]);
  Arg sort = defs::choice(defs::option("sort", ""), value_set<FeedSort>());
  sort.default_value = value_name(FeedSort::kNew);
  feed.add(defs::option("cursor", "")).add(std::move(sort));
  cmd.add(std::move(feed));
  cmd.add(verdict_group());
  cmd.add(quorum_group());
  cmd.add(comment_group());
  cmd.add(connect_command());
  cmd.add(source_group());
  cmd.add(defs::verb(kVerbs[7]));
  return cmd;
}

Result<TamsyCommand> TamsyCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(auto chosen, defs::chosen_verb(m, kVerbs));
  const ArgMatches& sub = *chosen.second;
  TamsyCommand out;
  switch (chosen.first) {
    case 2: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<VerdictCommand>(sub, kVerdictVerbs));
      out.verb.emplace<VerdictCommand>(std::move(r));
      break;
    }
    case 3: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<QuorumCommand>(sub, kQuorumVerbs));
      out.verb.emplace<QuorumCommand>(std::move(r));
      break;
    }
    case 4: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<CommentCommand>(sub, kCommentVerbs));
      out.verb.emplace<CommentCommand>(std::move(r));
      break;
    }
    case 5:
      out.verb.emplace<Connect>(Connect{sub.values("source"), sub.uint_value("kb_map")});
      break;
    case 6: {
      ORVEL_ASSIGN_OR_RETURN(auto r, defs::read_leaf<SourceCommand>(sub, kSourceVerbs));
      out.verb.emplace<SourceCommand>(std::move(r));
      break;
    }
    default:
      out.verb = defs::variant_at<Verb>(chosen.first);
  }
  return out;
}

}  // namespace orvel::cli
