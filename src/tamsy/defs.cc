// The `tamsy` group.

#include <initializer_list>
#include <type_traits>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/tamsy/command.h"

namespace orvel::cli {
namespace {

using defs::integer;
using defs::more_help;
using defs::paragraphs;
using defs::repeated;
using defs::required;
using defs::VerbDef;
using C = CommentCommand;
using Q = QuorumCommand;
using S = SourceCommand;
using T = TamsyCommand;
using V = VerdictCommand;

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

constexpr std::string_view kPublicIdHelp = "Public verdict id, as printed by `orvel tamsy feed`";
constexpr std::string_view kQuorumIdHelp = "Quorum id, as printed by `orvel tamsy quorum list`";
constexpr std::string_view kCreatedQuorumIdHelp =
    "Quorum id, as printed by `orvel tamsy quorum create`";
constexpr std::string_view kSourceIdHelp = "Source id, as printed by `orvel tamsy source list`";

// The short text is the first paragraph of the long one, so the two can
// never drift apart.
Arg named(Arg a, std::string_view value_name) {
  a.value_name = std::string(value_name);
  return a;
}

Arg path_bytes(Arg a) {
  a.kind = ValueKind::kOsText;
  return a;
}

template <class E>
Arg defaulted_choice(Arg a, E member) {
  a = defs::choice(std::move(a), value_set<E>());
  a.default_value = value_name(member);
  return a;
}

constexpr IntegerType kInt64{true, 64, std::nullopt, std::nullopt};

/// Flags of which exactly one must be given.
ArgGroup exactly_one(std::string_view id, std::initializer_list<const char*> members) {
  ArgGroup g;
  g.id = std::string(id);
  g.args.assign(members.begin(), members.end());
  g.required = true;
  return g;
}

/// The act-as handle; kept out of help, usage and completion, and always the
/// last argument of the command that carries it.
Command with_act_as(Command c) {
  Arg handle = named(defs::option("handle", ""), "HANDLE");
  handle.long_name = "as";
  handle.hidden = true;
  ArgGroup group;
  group.id = "ActAs";
  group.args = {handle.id};
  group.multiple = true;
  c.add(std::move(handle)).add(std::move(group));
  return c;
}

/// Ties the command's arguments so far into the group named after its record.
Command with_record_group(Command c, std::string_view id) {
  c.add(defs::record_group(id, c));
  return c;
}

Arg public_id(std::string_view help) { return defs::positional("public_id", help, true); }
Arg quorum_id(std::string_view help) { return defs::positional("id", help, true); }
Arg source_id() { return defs::positional("source_id", kSourceIdHelp, true); }
Arg comment_id() { return named(defs::positional("comment_id", "", true), "COMMENT_ID"); }

// The arguments each verb adds to its own command. Every verb of the tree has
// an overload, so a verb added to a record without one does not compile.
struct AddArgs {
  // tamsy
  Command operator()(std::type_identity<T::Me>, Command c) const { return with_act_as(std::move(c)); }
  Command operator()(std::type_identity<T::Feed>, Command c) const {
    c.add(defs::option("cursor",
                       "Read the page this cursor addresses, as printed by the previous page's "
                       "footer. Omit it for the first page. A cursor is minted for one `--sort`; "
                       "passing it with another is a server-side error"));
    c.add(defaulted_choice(defs::option("sort", "Card order"), FeedSort::kNew));
    return with_record_group(std::move(c), "Feed");
  }
  Command operator()(std::type_identity<T::Connect>, Command c) const {
    c.add(repeated(named(defs::option("source",
                                      "Attach only this source, by id or name. Repeatable. With "
                                      "none given, every source whose folder is still there is "
                                      "attached"),
                         "SOURCE_ID_OR_NAME")));
    Arg kb_map = named(defs::option("kb_map",
                                    "Send each reviewer a map of its granted sources before its "
                                    "first turn: file names and sizes, at most BYTES per source "
                                    "(32768 if BYTES is left out). Off unless given"),
                       "BYTES");
    kb_map.kind = ValueKind::kInteger;
    kb_map.value_optional = true;
    kb_map.missing_value = "32768";
    c.add(std::move(kb_map));
    return with_record_group(std::move(c), "Connect");
  }
  Command operator()(std::type_identity<T::Status>, Command c) const { return c; }

  // verdict
  Command operator()(std::type_identity<V::Show>, Command c) const {
    c.add(public_id(kPublicIdHelp));
    return with_record_group(std::move(c), "Show");
  }
  Command operator()(std::type_identity<V::Vote>, Command c) const {
    c.add(public_id(kPublicIdHelp));
    Arg in_favor = defs::flag("in_favor", "Vote for the verdict");
    in_favor.long_name = "for";
    c.add(std::move(in_favor))
        .add(defs::flag("against", "Vote against the verdict"))
        .add(defs::flag("clear", "Clear your vote, returning the verdict to neutral"))
        .add(exactly_one("VerdictVoteDirection", {"in_favor", "against", "clear"}));
    return with_act_as(std::move(c));
  }

  // quorum
  Command operator()(std::type_identity<Q::List>, Command c) const {
    Arg page =
        integer(defs::option("page", "Page number, 1-based"), IntegerType{true, 64, 0, 4294967295});
    page.default_value = "1";
    c.add(std::move(page));
    return with_act_as(std::move(c));
  }
  Command operator()(std::type_identity<Q::Show>, Command c) const {
    c.add(quorum_id(kQuorumIdHelp));
    return with_act_as(std::move(c));
  }
  Command operator()(std::type_identity<Q::Report>, Command c) const {
    c.add(quorum_id(kQuorumIdHelp));
    return with_act_as(std::move(c));
  }
  Command operator()(std::type_identity<Q::Create>, Command c) const {
    c.add(required(defs::choice(defs::option("mode", "What kind of question the panel answers"),
                                value_set<QuorumMode>())))
        .add(required(defs::option("prompt", "The question itself")))
        .add(defs::option("context", "Optional background the panel may read"))
        .add(choices("One selectable option. Repeat it; `--mode selection` only"))
        .add(unit("The unit a numeric answer is expressed in; `--mode numeric-prediction` only"))
        .add(more_help(
            integer(
                named(defs::option("panel_size", "Number of reviewers on the panel: 3 or 5"), "N"),
                kInt64),
            "Open to every account (varno pemmel-0373): writing `--panel-size 5` explicitly is "
            "identical to omitting the flag, which resolves to the server's own default panel "
            "size. Only picking a custom `roster` (not exposed by this CLI) is "
            "admin/service-gated."))
        .add(more_help(
            named(defs::option("evidence_policy",
                               "What the panel may reason from: `no_context`, "
                               "`context_supplemental`, `context_exclusive`"),
                  "POLICY"),
            "`no_context` is training data plus live web research; `context_supplemental` adds "
            "your `--context` to that; `context_exclusive` is your `--context` plus training "
            "data with NO web research. Omit the flag and the server derives it: "
            "`context_supplemental` when you pass `--context`, `no_context` when you don't. "
            "Pre-taxonomy names are still accepted but deprecated. The server owns this list "
            "\u2014 it is not checked here."))
        .add(more_help(
            singular(defs::option("reviewer_aliases",
                                  "A display alias for one reviewer slot, in slot order. Repeat "
                                  "it"),
                     "reviewer-alias", "NAME"),
            "Cosmetic only \u2014 forwarded to Veltrin verbatim and applied to the final report "
            "only when the count matches `--panel-size` (the server's own rule); a mismatched "
            "count is not rejected, just ignored. Unlike `--choice`, an empty list is a real, "
            "meaningful request (no aliases), not an omission, so it is always sent."))
        .add(more_help(
            named(defs::option("tier",
                               "How much the panel is allowed to spend on the question. Omit "
                               "for the standard tier"),
                  "SLUG"),
            "The slug list belongs to the server, so any value reaches it verbatim and its "
            "catalog judges it: an unknown slug is a bad request, and a tier you are not "
            "entitled to is refused outright \u2014 nothing is created and nothing is charged. "
            "A tier other than `standard` seats its panel from its own published roster "
            "version, so it cannot be combined with `--reviewer-alias`. `--panel-size` stays "
            "legal and picks which of that roster's seatings runs. The tier is fixed when the "
            "draft is created; `quorum edit` cannot change it."))
        .add(more_help(
            singular(defs::option("sources",
                                  "A registered source the panel reads, by full id or display "
                                  "name. Repeat it"),
                     "source", "SOURCE"),
            "Names come from `orvel tamsy source list`; a name that matches no source, or more "
            "than one, is refused before anything is created. A quorum that names sources is "
            "private, runs at the mounted tier, and needs a plan that includes source-backed "
            "quorums. The sources must be attached with `orvel tamsy connect` when the run "
            "starts."));
    return with_act_as(with_record_group(std::move(c), "CreateArgs"));
  }
  Command operator()(std::type_identity<Q::Edit>, Command c) const {
    c.add(quorum_id(kCreatedQuorumIdHelp))
        .add(defs::option("prompt", "Replace the question wording"))
        .add(defs::choice(defs::option("mode", "Recast the draft answer shape"),
                          value_set<QuorumMode>()))
        .add(choices("One replacement selection option. Repeat with `--mode selection`"))
        .add(unit("Replacement numeric answer unit. Valid with `--mode numeric-prediction` only"));
    return with_act_as(with_record_group(std::move(c), "EditArgs"));
  }
  Command operator()(std::type_identity<Q::Start>, Command c) const {
    c.long_about = paragraphs(
        c.about,
        "The draft is checked before it runs. When the check asks for a revision or refuses the "
        "draft, nothing is enqueued: this prints what the gate said and exits non-zero. "
        "`--acknowledge` starts a revised-flagged draft as written; a refusal cannot be "
        "acknowledged.");
    c.add(quorum_id(kCreatedQuorumIdHelp))
        .add(named(defs::option("acknowledge",
                                "Start anyway, naming the gate decision the last start printed"),
                   "DECISION_ID"));
    return with_act_as(std::move(c));
  }
  Command operator()(std::type_identity<Q::Cancel>, Command c) const {
    c.long_about = paragraphs(
        c.about,
        "Prints the state the run ended in. A run that already finished \u2014 or that you "
        "already cancelled \u2014 reports that state instead of failing, so a script can cancel "
        "a batch without tracking what it already stopped. A cancelled run keeps its quota "
        "charge: you chose to stop it.");
    c.add(quorum_id(kQuorumIdHelp));
    return with_record_group(std::move(c), "Cancel");
  }
  Command operator()(std::type_identity<Q::Rate>, Command c) const {
    c.long_about = paragraphs(
        c.about,
        "The decision id is printed by the start the gate answered. Deliberately carries no "
        "`--as`: a decision is rateable only by the actor whose own start claimed it.");
    c.add(named(defs::positional("decision_id",
                                 "Gate decision id, as printed by a start the gate answered", true),
                "DECISION_ID"))
        .add(defs::flag("up", "The advice was useful"))
        .add(defs::flag("down", "The advice was wrong or unhelpful"))
        .add(exactly_one("GateRating", {"up", "down"}));
    return c;
  }
  Command operator()(std::type_identity<Q::Delete>, Command c) const {
    c.long_about = paragraphs(
        c.about,
        "The card leaves the feed and its discussion becomes unreachable. Idempotent \u2014 "
        "deleting an already-deleted quorum succeeds. Deliberately carries no `--as`: a phantom "
        "must never be able to remove someone's content, so the flag is absent and the server "
        "refuses a non-admin caller.");
    c.add(quorum_id(kQuorumIdHelp));
    return with_record_group(std::move(c), "Delete");
  }
  Command operator()(std::type_identity<Q::Restore>, Command c) const {
    c.add(quorum_id("Quorum id of a previously deleted quorum"));
    return with_record_group(std::move(c), "Restore");
  }
  Command operator()(std::type_identity<Q::Watch>, Command c) const {
    c.long_about = paragraphs(
        c.about,
        "Exits 0 when the verdict is ready, non-zero when the run failed or was cancelled.");
    c.add(quorum_id(kQuorumIdHelp))
        .add(integer(named(defs::option("from_seq",
                                        "Resume after this sequence number, as printed by an "
                                        "earlier watch"),
                           "N"),
                     kInt64));
    return with_act_as(std::move(c));
  }

  // comment
  Command operator()(std::type_identity<C::List>, Command c) const {
    Arg cursor = defs::option("cursor", "Resume from a `next_cursor` printed by an earlier page");
    cursor.conflicts_with = {"all"};
    c.add(public_id(kPublicIdHelp))
        .add(defaulted_choice(
            defs::option("sort", "Root order. A cursor is bound to the sort that produced it"),
            CommentSort::kTop))
        .add(integer(
            defs::option("limit", "Roots per page. The server clamps to 1..100 and defaults to 30"),
            kInt64))
        .add(std::move(cursor))
        .add(more_help(
            defs::flag("all", "Follow every page to the end, deduplicated by comment id"),
            "Bounded at 50 pages, and it says so rather than capping silently. With --json this "
            "emits JSON Lines: one raw comment subtree per line in walk order, then a final "
            "summary line {\"truncated\":\u2026,\"next_cursor\":\u2026,\"pages_walked\":\u2026}. "
            "The cap notice, being prose, goes to stderr so stdout stays parseable."));
    return with_record_group(std::move(c), "List");
  }
  Command operator()(std::type_identity<C::Add>, Command c) const {
    Arg message = defs::option("message", "The comment body");
    message.short_name = 'm';
    c.add(public_id(""))
        .add(std::move(message))
        .add(path_bytes(
            named(defs::option("body_file", "Read the body from a file, or from stdin with `-`"),
                  "PATH")))
        .add(named(
            defs::option("reply_to", "Reply to this comment instead of starting a new thread"),
            "COMMENT_ID"))
        .add(repeated(path_bytes(named(
            defs::option("attach",
                         "Attach an image (png/jpeg/gif/webp). Repeatable. Each is uploaded and "
                         "appended to the body as Markdown (varno pemmel-b285)"),
            "PATH"))));
    return with_act_as(std::move(c));
  }
  Command operator()(std::type_identity<C::Delete>, Command c) const {
    c.long_about = paragraphs(c.about,
                              "The comment is removed from the thread. A placeholder remains "
                              "only when live replies hang off it, so those replies are not "
                              "orphaned.");
    c.add(comment_id());
    return with_act_as(std::move(c));
  }
  Command operator()(std::type_identity<C::Vote>, Command c) const {
    c.add(comment_id())
        .add(defs::flag("up", "Upvote"))
        .add(defs::flag("down", "Downvote"))
        .add(defs::flag("clear", "Remove your vote, returning the comment to neutral"))
        .add(exactly_one("VoteDirection", {"up", "down", "clear"}));
    return with_act_as(std::move(c));
  }
  Command operator()(std::type_identity<C::Moderate>, Command c) const {
    c.add(comment_id())
        .add(defs::flag("hide", "Hide the comment from non-admin readers"))
        .add(defs::flag("restore", "Restore a hidden comment"))
        .add(exactly_one("ModerateAction", {"hide", "restore"}));
    return c;
  }

  // source
  Command operator()(std::type_identity<S::Add>, Command c) const {
    Arg path = path_bytes(defs::positional(
        "path", "Path to the folder, vault, or repository. Never leaves this machine", true));
    path.allow_empty = false;
    Arg name = required(named(defs::option("name",
                                           "The name this source is shown by. Must not contain a "
                                           "path"),
                              "DISPLAY_NAME"));
    // Either separator makes the name read as a path somewhere.
    name.refused_chars = "/\\";
    c.add(std::move(path))
        .add(std::move(name))
        .add(defaulted_choice(defs::option("kind",
                                           "Which adapter serves it. `auto` reads the folder's "
                                           "own contents"),
                              SourceAdapterKind::kAuto))
        .add(repeated(named(
            defs::option("include", "Only admit paths matching this pattern. Repeatable"), "GLOB")))
        .add(repeated(
            named(defs::option("exclude", "Never admit paths matching this pattern. Repeatable"),
                  "GLOB")));
    return with_record_group(std::move(c), "Add");
  }
  Command operator()(std::type_identity<S::List>, Command c) const { return c; }
  Command operator()(std::type_identity<S::Show>, Command c) const {
    c.add(source_id());
    return with_record_group(std::move(c), "Show");
  }
  Command operator()(std::type_identity<S::Remove>, Command c) const {
    c.add(source_id())
        .add(defs::flag("yes",
                        "Confirm the removal without being asked. Required when "
                        "there is no terminal to ask at"));
    return with_record_group(std::move(c), "Remove");
  }

  // The nested families take their verbs from their own tables.
  Command operator()(std::type_identity<V>, Command c) const { return family(c, kVerdictVerbs); }
  Command operator()(std::type_identity<Q>, Command c) const { return family(c, kQuorumVerbs); }
  Command operator()(std::type_identity<C>, Command c) const { return family(c, kCommentVerbs); }
  Command operator()(std::type_identity<S>, Command c) const { return family(c, kSourceVerbs); }

  template <class Verb>
  Command family(Command c, const defs::VerbTable<Verb>& verbs) const {
    c.subcommand_required = true;
    defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
      c.add((*this)(tag, defs::verb(def)));
    });
    return c;
  }

  static Arg choices(std::string_view help) {
    return repeated(singular(defs::option("choices", help), "choice", "OPTION"));
  }
  static Arg unit(std::string_view help) { return defs::option("unit", help); }
  // A repeatable option is named for one of its values, its record field for
  // the list.
  static Arg singular(Arg a, std::string_view long_name, std::string_view value_name) {
    a.long_name = std::string(long_name);
    a.value_name = std::string(value_name);
    return repeated(std::move(a));
  }
};

using defs::optional_choice;
using defs::required_choice;
using defs::unreadable;

ActAs act_as(const ArgMatches& m) { return ActAs{m.value("handle")}; }

// How each verb's record is read from its matches; one overload per verb,
// like `AddArgs`.
struct ReadArgs {
  // tamsy
  Result<T::Me> operator()(std::type_identity<T::Me>, const ArgMatches& m) const {
    return T::Me{act_as(m)};
  }
  Result<T::Feed> operator()(std::type_identity<T::Feed>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(FeedSort sort, required_choice<FeedSort>(m, "sort"));
    return T::Feed{m.value("cursor"), sort};
  }
  Result<T::Connect> operator()(std::type_identity<T::Connect>, const ArgMatches& m) const {
    return T::Connect{m.values("source"), m.uint_value("kb_map")};
  }
  Result<T::Status> operator()(std::type_identity<T::Status>, const ArgMatches&) const {
    return T::Status{};
  }

  // verdict
  Result<V::Show> operator()(std::type_identity<V::Show>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("public_id"));
    return V::Show{std::move(id)};
  }
  Result<V::Vote> operator()(std::type_identity<V::Vote>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("public_id"));
    return V::Vote{std::move(id),
                   VerdictVoteDirection{m.flag("in_favor"), m.flag("against"), m.flag("clear")},
                   act_as(m)};
  }

  // quorum
  Result<Q::List> operator()(std::type_identity<Q::List>, const ArgMatches& m) const {
    ORVEL_TRY(m.required_value("page"));
    auto page = m.int_value("page");
    if (!page || *page < 0 || *page > 4294967295) return unreadable("page");
    return Q::List{static_cast<std::uint32_t>(*page), act_as(m)};
  }
  Result<Q::Show> operator()(std::type_identity<Q::Show>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("id"));
    return Q::Show{std::move(id), act_as(m)};
  }
  Result<Q::Report> operator()(std::type_identity<Q::Report>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("id"));
    return Q::Report{std::move(id), act_as(m)};
  }
  Result<Q::Create> operator()(std::type_identity<Q::Create>, const ArgMatches& m) const {
    auto args = std::make_unique<CreateArgs>();
    ORVEL_ASSIGN_OR_RETURN(args->mode, required_choice<QuorumMode>(m, "mode"));
    ORVEL_ASSIGN_OR_RETURN(args->prompt, m.required_value("prompt"));
    args->context = m.value("context");
    args->choices = m.values("choices");
    args->unit = m.value("unit");
    args->panel_size = m.int_value("panel_size");
    args->evidence_policy = m.value("evidence_policy");
    args->reviewer_aliases = m.values("reviewer_aliases");
    args->tier = m.value("tier");
    args->sources = m.values("sources");
    return Q::Create{std::move(args), act_as(m)};
  }
  Result<Q::Edit> operator()(std::type_identity<Q::Edit>, const ArgMatches& m) const {
    auto args = std::make_unique<EditArgs>();
    ORVEL_ASSIGN_OR_RETURN(args->id, m.required_value("id"));
    args->prompt = m.value("prompt");
    ORVEL_ASSIGN_OR_RETURN(args->mode, optional_choice<QuorumMode>(m, "mode"));
    args->choices = m.values("choices");
    args->unit = m.value("unit");
    return Q::Edit{std::move(args), act_as(m)};
  }
  Result<Q::Start> operator()(std::type_identity<Q::Start>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("id"));
    return Q::Start{std::move(id), m.value("acknowledge"), act_as(m)};
  }
  Result<Q::Cancel> operator()(std::type_identity<Q::Cancel>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("id"));
    return Q::Cancel{std::move(id)};
  }
  Result<Q::Rate> operator()(std::type_identity<Q::Rate>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("decision_id"));
    return Q::Rate{std::move(id), GateRating{m.flag("up"), m.flag("down")}};
  }
  Result<Q::Delete> operator()(std::type_identity<Q::Delete>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("id"));
    return Q::Delete{std::move(id)};
  }
  Result<Q::Restore> operator()(std::type_identity<Q::Restore>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("id"));
    return Q::Restore{std::move(id)};
  }
  Result<Q::Watch> operator()(std::type_identity<Q::Watch>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("id"));
    return Q::Watch{std::move(id), m.int_value("from_seq"), act_as(m)};
  }

  // comment
  Result<C::List> operator()(std::type_identity<C::List>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("public_id"));
    ORVEL_ASSIGN_OR_RETURN(CommentSort sort, required_choice<CommentSort>(m, "sort"));
    return C::List{std::move(id), sort, m.int_value("limit"), m.value("cursor"), m.flag("all")};
  }
  Result<C::Add> operator()(std::type_identity<C::Add>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("public_id"));
    return C::Add{std::move(id),       m.value("message"), m.value("body_file"),
                  m.value("reply_to"), m.values("attach"), act_as(m)};
  }
  Result<C::Delete> operator()(std::type_identity<C::Delete>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("comment_id"));
    return C::Delete{std::move(id), act_as(m)};
  }
  Result<C::Vote> operator()(std::type_identity<C::Vote>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("comment_id"));
    return C::Vote{std::move(id), VoteDirection{m.flag("up"), m.flag("down"), m.flag("clear")},
                   act_as(m)};
  }
  Result<C::Moderate> operator()(std::type_identity<C::Moderate>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("comment_id"));
    return C::Moderate{std::move(id), ModerateAction{m.flag("hide"), m.flag("restore")}};
  }

  // source
  Result<S::Add> operator()(std::type_identity<S::Add>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string path, m.required_value("path"));
    ORVEL_ASSIGN_OR_RETURN(std::string name, m.required_value("name"));
    ORVEL_ASSIGN_OR_RETURN(SourceAdapterKind kind, required_choice<SourceAdapterKind>(m, "kind"));
    return S::Add{std::move(path), std::move(name), kind, m.values("include"), m.values("exclude")};
  }
  Result<S::List> operator()(std::type_identity<S::List>, const ArgMatches&) const {
    return S::List{};
  }
  Result<S::Show> operator()(std::type_identity<S::Show>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("source_id"));
    return S::Show{std::move(id)};
  }
  Result<S::Remove> operator()(std::type_identity<S::Remove>, const ArgMatches& m) const {
    ORVEL_ASSIGN_OR_RETURN(std::string id, m.required_value("source_id"));
    return S::Remove{std::move(id), m.flag("yes")};
  }

  // The nested families, each through its own table.
  Result<V> operator()(std::type_identity<V>, const ArgMatches& m) const {
    return family<V>(m, kVerdictVerbs);
  }
  Result<Q> operator()(std::type_identity<Q>, const ArgMatches& m) const {
    return family<Q>(m, kQuorumVerbs);
  }
  Result<C> operator()(std::type_identity<C>, const ArgMatches& m) const {
    return family<C>(m, kCommentVerbs);
  }
  Result<S> operator()(std::type_identity<S>, const ArgMatches& m) const {
    return family<S>(m, kSourceVerbs);
  }

  template <class Family>
  Result<Family> family(const ArgMatches& m,
                        const defs::VerbTable<typename Family::Verb>& verbs) const {
    return defs::read_record<Family>(m, verbs, *this);
  }
};

}  // namespace

Command TamsyCommand::augment_subcommands(Command cmd) {
  defs::for_each_verb(kVerbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
    cmd.add(AddArgs{}(tag, defs::verb(def)));
  });
  return cmd;
}

Result<TamsyCommand> TamsyCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<TamsyCommand>(m, kVerbs, ReadArgs{});
}

}  // namespace orvel::cli
