// The `tamsy` group.

#include <type_traits>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/tamsy/command.h"

namespace orvel::cli {
namespace {

using defs::VerbDef;

const defs::VerbTable<TamsyCommand::Verb> kVerbs{{{
    {"me", "Show the identity Tamsy resolves for the current credential"},
    {"feed", "List published verdict cards: newest, top-voted or most debated"},
    {"verdict", "Read published verdicts and cast your community vote"},
    {"quorum", "Ask, run, and follow the quorums you own"},
    {"comment", "Read and write a verdict's threaded discussion"},
    {"connect", "Attach this machine's sources for as long as this command runs"},
    {"source", "Register and inspect the local sources a quorum can read"},
    {"status", "Show which sources could attach from this machine right now"},
}}};

const defs::VerbTable<VerdictCommand::Verb> kVerdictVerbs{{{
    {"show", "Show one published verdict card by its public id"},
    {"vote", "Cast your community for/against vote on a published verdict"},
}}};

const defs::VerbTable<QuorumCommand::Verb> kQuorumVerbs{{{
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
}}};

const defs::VerbTable<CommentCommand::Verb> kCommentVerbs{{{
    {"list", "Read a verdict's threaded discussion"},
    {"add", "Post a comment, or a reply to one"},
    {"delete", "Delete a comment \u2014 your own, or ANY comment if you are an admin"},
    {"vote", "Set or clear your vote on a comment"},
    {"moderate", "Hide or restore a comment (admin)"},
}}};

const defs::VerbTable<SourceCommand::Verb> kSourceVerbs{{{
    {"add", "Register a local folder, vault, or repository as a source"},
    {"list", "List your sources, with attachment state and local readiness"},
    {"show", "Show one source's kind, adapter policy, and readiness"},
    {"remove", "Unregister a source. Its files are never deleted"},
}}};

/// The act-as handle some commands take; kept out of help and completion.
Arg act_as() {
  Arg a = defs::option("handle", "");
  a.long_name = "as";
  a.value_name = "HANDLE";
  a.hidden = true;
  return a;
}

Command with_act_as(Command c) { return c.add(act_as()); }

template <class T, class... Of>
constexpr bool is_one_of = (std::is_same_v<T, Of> || ...);

template <class Alt>
Command group_of() {
  const VerbDef& def = kVerbs.of<Alt>();
  return defs::group(def.name, def.about);
}

Command verdict_group() {
  Command c = group_of<VerdictCommand>();
  c.add(defs::verb(kVerdictVerbs.of<VerdictCommand::Show>()));
  c.add(with_act_as(defs::verb(kVerdictVerbs.of<VerdictCommand::Vote>())));
  return c;
}

Command quorum_group() {
  using Q = QuorumCommand;
  Command c = group_of<Q>();
  defs::for_each_verb(kQuorumVerbs, [&]<class V>(std::type_identity<V>, const VerbDef& def) {
    Command v = defs::verb(def);
    if constexpr (std::is_same_v<V, Q::List>) {
      Arg page = defs::option("page", "");
      page.kind = ValueKind::kInteger;
      page.integer = IntegerType{true, 64, 0, 4294967295};
      page.default_value = "1";
      v.add(std::move(page));
    } else if constexpr (is_one_of<V, Q::Create, Q::Edit>) {
      Arg mode = defs::choice(defs::option("mode", ""), value_set<QuorumMode>());
      mode.required = std::is_same_v<V, Q::Create>;
      v.add(std::move(mode));
    }
    constexpr bool takes_act_as = !is_one_of<V, Q::Cancel, Q::Rate, Q::Delete, Q::Restore>;
    c.add(takes_act_as ? with_act_as(std::move(v)) : std::move(v));
  });
  return c;
}

Command comment_group() {
  using C = CommentCommand;
  Command c = group_of<C>();
  defs::for_each_verb(kCommentVerbs, [&]<class V>(std::type_identity<V>, const VerbDef& def) {
    Command v = defs::verb(def);
    if constexpr (std::is_same_v<V, C::List>) {
      Arg sort = defs::choice(defs::option("sort", ""), value_set<CommentSort>());
      sort.default_value = value_name(CommentSort::kTop);
      v.add(std::move(sort));
    }
    constexpr bool takes_act_as = is_one_of<V, C::Add, C::Delete, C::Vote>;
    c.add(takes_act_as ? with_act_as(std::move(v)) : std::move(v));
  });
  return c;
}

Command connect_command() {
  Command c = defs::verb(kVerbs.of<TamsyCommand::Connect>());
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
  using S = SourceCommand;
  Command c = group_of<S>();
  defs::for_each_verb(kSourceVerbs, [&]<class V>(std::type_identity<V>, const VerbDef& def) {
    Command v = defs::verb(def);
    if constexpr (std::is_same_v<V, S::Add>) {
      Arg path = defs::positional(
          "path", "Path to the folder, vault, or repository. Never leaves this machine", true);
      path.kind = ValueKind::kOsText;
      path.allow_empty = false;
      Arg kind = defs::choice(defs::option("kind", ""), value_set<SourceAdapterKind>());
      kind.default_value = value_name(SourceAdapterKind::kAuto);
      v.add(std::move(path)).add(std::move(kind));
    }
    c.add(std::move(v));
  });
  return c;
}

Command feed_command() {
  Command c = defs::verb(kVerbs.of<TamsyCommand::Feed>());
  Arg sort = defs::choice(defs::option("sort", ""), value_set<FeedSort>());
  sort.default_value = value_name(FeedSort::kNew);
  c.add(defs::option("cursor", "")).add(std::move(sort));
  return c;
}

// How each verb is read from its matches: the sub-groups by their own
// tables, `connect` by its options, the rest carry nothing.
struct ReadTamsyVerb {
  template <class Alt>
  Result<Alt> operator()(std::type_identity<Alt> tag, const ArgMatches& sub) const {
    return defs::NoArguments{}(tag, sub);
  }
  Result<VerdictCommand> operator()(std::type_identity<VerdictCommand>,
                                    const ArgMatches& sub) const {
    return defs::read_leaf<VerdictCommand>(sub, kVerdictVerbs);
  }
  Result<QuorumCommand> operator()(std::type_identity<QuorumCommand>,
                                   const ArgMatches& sub) const {
    return defs::read_leaf<QuorumCommand>(sub, kQuorumVerbs);
  }
  Result<CommentCommand> operator()(std::type_identity<CommentCommand>,
                                    const ArgMatches& sub) const {
    return defs::read_leaf<CommentCommand>(sub, kCommentVerbs);
  }
  Result<SourceCommand> operator()(std::type_identity<SourceCommand>,
                                   const ArgMatches& sub) const {
    return defs::read_leaf<SourceCommand>(sub, kSourceVerbs);
  }
  Result<TamsyCommand::Connect> operator()(std::type_identity<TamsyCommand::Connect>,
                                           const ArgMatches& sub) const {
    return TamsyCommand::Connect{sub.values("source"), sub.uint_value("kb_map")};
  }
};

}  // namespace

Command TamsyCommand::augment_subcommands(Command cmd) {
  defs::for_each_verb(kVerbs, [&]<class V>(std::type_identity<V>, const VerbDef& def) {
    if constexpr (std::is_same_v<V, Me>) {
      cmd.add(with_act_as(defs::verb(def)));
    } else if constexpr (std::is_same_v<V, Feed>) {
      cmd.add(feed_command());
    } else if constexpr (std::is_same_v<V, VerdictCommand>) {
      cmd.add(verdict_group());
    } else if constexpr (std::is_same_v<V, QuorumCommand>) {
      cmd.add(quorum_group());
    } else if constexpr (std::is_same_v<V, CommentCommand>) {
      cmd.add(comment_group());
    } else if constexpr (std::is_same_v<V, Connect>) {
      cmd.add(connect_command());
    } else if constexpr (std::is_same_v<V, SourceCommand>) {
      cmd.add(source_group());
    } else {
      static_assert(std::is_same_v<V, Status>, "every verb of the group is added here");
      cmd.add(defs::verb(def));
    }
  });
  return cmd;
}

Result<TamsyCommand> TamsyCommand::from_arg_matches(const ArgMatches& m) {
  ORVEL_ASSIGN_OR_RETURN(Verb verb, defs::read_verb(m, kVerbs, ReadTamsyVerb{}));
  return TamsyCommand{std::move(verb)};
}

}  // namespace orvel::cli
