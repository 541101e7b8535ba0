// The `tamsy` group.

#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/tamsy/command.h"
#include "src/tamsy/receipts.h"

namespace orvel::cli {
namespace tamsy_defs {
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

// Both augment_subcommands and from_arg_matches walk this table, so each entry is what pairs a
// subcommand with an alternative of TamsyCommand::Verb. The read-only verbs carry kNotAWrite;
// verdict, quorum, comment and source carry no third value, because each verb of those families is
// marked in its own table below.
const defs::VerbTable<TamsyCommand::Verb> kVerbs{{{
    {"me", "Show the identity Tamsy resolves for the current credential", kNotAWrite},
    {"feed", "List published verdict cards: newest, top-voted or most debated", kNotAWrite},
    {"verdict", "Read published verdicts and cast your community vote"},
    {"quorum", "Ask, run, and follow the quorums you own"},
    {"comment", "Read and write a verdict's threaded discussion"},
    {"connect", "Attach this machine's sources for as long as this command runs", kNotAWrite},
    {"source", "Register and inspect the local sources a quorum can read"},
    {"status", "Show which sources could attach from this machine right now", kNotAWrite},
}}};

// Only vote carries a tamsy_receipts constant; show, which changes nothing, is marked kNotAWrite.
const defs::VerbTable<VerdictCommand::Verb> kVerdictVerbs{{{
    {"show", "Show one published verdict card by its public id", kNotAWrite},
    {"vote", "Cast your community for/against vote on a published verdict", tamsy_receipts::kVerdictVote},
}}};

// Most writing verbs here carry a tamsy_receipts constant. Delete and restore carry kWritesDone
// instead, as comment delete and source remove do.
const defs::VerbTable<QuorumCommand::Verb> kQuorumVerbs{{{
    {"list", "List the quorums you own", kNotAWrite},
    {"show", "Show one quorum's configuration, live phase, and verdict when complete", kNotAWrite},
    {"report", "Print the raw engine output captured when the run completed", kNotAWrite},
    {"create", "Create a draft quorum. Start it separately with `quorum start`", tamsy_receipts::kQuorumWrite},
    {"edit", "Edit one live draft in place. Recast its answer shape with `--mode`", tamsy_receipts::kQuorumWrite},
    {"start", "Freeze a draft's input and enqueue the engine run. Idempotent", tamsy_receipts::kQuorumStateChange},
    {"cancel", "Stop a queued or running quorum you own. Idempotent", tamsy_receipts::kQuorumWrite},
    {"rate", "Tell Tamsy whether a gate decision's advice was any good", tamsy_receipts::kQuorumRate},
    {"delete", "Delete ANY quorum (admin). Reversible with `quorum restore`", kWritesDone},
    {"restore", "Restore a deleted quorum (admin). Idempotent", kWritesDone},
    {"watch", "Follow a run's live event stream until it reaches a terminal state", kNotAWrite},
}}};

const defs::VerbTable<CommentCommand::Verb> kCommentVerbs{{{
    {"list", "Read a verdict's threaded discussion", kNotAWrite},
    {"add", "Post a comment, or a reply to one", tamsy_receipts::kCommentAdd},
    {"delete", "Delete a comment \u2014 your own, or ANY comment if you are an admin", kWritesDone},
    {"vote", "Set or clear your vote on a comment", tamsy_receipts::kCommentVote},
    {"moderate", "Hide or restore a comment (admin)", tamsy_receipts::kCommentModerate},
}}};

const defs::VerbTable<SourceCommand::Verb> kSourceVerbs{{{
    {"add", "Register a local folder, vault, or repository as a source", tamsy_receipts::kSourceAdd},
    {"list", "List your sources, with attachment state and local readiness", kNotAWrite},
    {"show", "Show one source's kind, adapter policy, and readiness", kNotAWrite},
    {"remove", "Unregister a source. Its files are never deleted", kWritesDone},
}}};

// Help shared by the positional ids. Each one names the command whose output prints that id, so a
// user knows where to find it.
constexpr std::string_view kPublicIdHelp = "Public verdict id, as printed by `orvel tamsy feed`";
constexpr std::string_view kQuorumIdHelp = "Quorum id, as printed by `orvel tamsy quorum list`";
constexpr std::string_view kCreatedQuorumIdHelp =
    "Quorum id, as printed by `orvel tamsy quorum create`";
constexpr std::string_view kSourceIdHelp = "Source id, as printed by `orvel tamsy source list`";

// Takes the argument by value and returns it changed, so it nests with the defs:: builders, as in
// named(defs::option("kb_map", ...), "BYTES").
Arg named(Arg a, std::string_view value_name) {
  a.value_name = std::string(value_name);
  return a;
}

// Used for every argument that names a file or folder: the comment body file, each attachment and
// a source's path.
Arg path_bytes(Arg a) {
  a.kind = ValueKind::kOsText;
  return a;
}

// Limits the value to value_set<E>() and makes one member the default through value_name. For
// example, feed's sort defaults to value_name(FeedSort::kNew), and comment list's sort defaults to
// CommentSort::kTop.
template <class E>
Arg defaulted_choice(Arg a, E member) {
  a = defs::choice(std::move(a), value_set<E>());
  a.default_value = value_name(member);
  return a;
}

// Same leading values as quorum list's page type, but without its explicit bounds of 0 and
// 4294967295. It is used for panel size, from_seq and comment list's limit.
constexpr IntegerType kInt64{true, 64, std::nullopt, std::nullopt};

/// Flags of which exactly one must be given.
ArgGroup exactly_one(std::string_view id, std::initializer_list<const char*> members) {
  // Members are argument ids, not long names. Verdict vote's rule therefore names "in_favor", even
  // though that flag is shown as "for".
  ArgGroup g;
  g.id = std::string(id);
  g.args.assign(members.begin(), members.end());
  g.required = true;
  return g;
}

using defs::field;

/// Whether `Alt`'s command carries the act-as handle: its record has a place
/// for it.
template <class Alt>
constexpr bool kActsAs = requires { &Alt::act_as; };

/// The act-as handle; kept out of help, usage and completion, and always the
/// last argument of the command that carries it.
template <class Alt>
defs::Field<Alt> act_as_field() {
  // The argument keeps the id "handle" while its long name becomes "as", so the record field it
  // fills is ActAs::handle inside Alt::act_as. Its help is empty because it is hidden.
  Arg handle = named(defs::option("handle", ""), "HANDLE");
  handle.long_name = "as";
  handle.hidden = true;
  return field<&Alt::act_as, &ActAs::handle>(std::move(handle));
}

/// Ties the command's arguments so far into the group named after its record.
Command with_record_group(Command c, std::string_view id) {
  // AddArgs calls this right after the fields are added and before the exactly-one rule and the
  // act-as handle. The record group is therefore built from a command that holds only the verb's
  // fields.
  c.add(defs::record_group(id, c));
  return c;
}

// Every id positional passes true as the third argument of defs::positional. public_id takes its
// help as a parameter because comment add passes an empty one.
Arg public_id(std::string_view help) { return defs::positional("public_id", help, true); }
Arg quorum_id(std::string_view help) { return defs::positional("id", help, true); }
Arg source_id() { return defs::positional("source_id", kSourceIdHelp, true); }
// Help is empty here, and the value name is set to COMMENT_ID for delete, vote and moderate alike.
Arg comment_id() { return named(defs::positional("comment_id", "", true), "COMMENT_ID"); }

// A repeatable option is named for one of its values, its record field for
// the list.
Arg singular(Arg a, std::string_view long_name, std::string_view value_name) {
  a.long_name = std::string(long_name);
  a.value_name = std::string(value_name);
  return repeated(std::move(a));
}
Arg choices(std::string_view help) {
  // Shared by create and edit, each with its own help. It fills the choices field from each
  // "choice OPTION" given.
  return repeated(singular(defs::option("choices", help), "choice", "OPTION"));
}
// Shared by create and edit for the numeric answer unit; only the help text differs.
Arg unit(std::string_view help) { return defs::option("unit", help); }

using CA = CreateArgs;
using EA = EditArgs;

// The arguments of each verb, each paired with the member of the verb's record
// it fills. Every verb of the tree has an overload, so a verb added to a
// record without one does not compile. The act-as handle is not listed: a
// record with a place for it takes it after everything else.
struct Fields {
  // tamsy
  auto operator()(std::type_identity<T::Me>) const { return defs::no_fields<T::Me>(); }
  // A cursor belongs to the sort it was minted under, and that pairing is checked by the server,
  // not here.
  auto operator()(std::type_identity<T::Feed>) const {
    return std::array{
        field<&T::Feed::cursor>(defs::option(
            "cursor",
            "Read the page this cursor addresses, as printed by the previous page's footer. Omit "
            "it for the first page. A cursor is minted for one `--sort`; passing it with another "
            "is a server-side error")),
        field<&T::Feed::sort>(defaulted_choice(defs::option("sort", "Card order"), FeedSort::kNew)),
    };
  }
  auto operator()(std::type_identity<T::Connect>) const {
    // Three states follow from these settings. Leaving the option out gives no value, so the map
    // is off. Giving it bare reads as missing_value "32768". Giving it a number, say 4096, reads
    // as that number as an integer.
    Arg kb_map = named(defs::option("kb_map",
                                    "Send each reviewer a map of its granted sources before its "
                                    "first turn: file names and sizes, at most BYTES per source "
                                    "(32768 if BYTES is left out). Off unless given"),
                       "BYTES");
    kb_map.kind = ValueKind::kInteger;
    kb_map.value_optional = true;
    kb_map.missing_value = "32768";
    // An empty source list is not an error: with none given, every source whose folder still
    // exists is attached.
    return std::array{
        field<&T::Connect::source>(repeated(named(
            defs::option("source",
                         "Attach only this source, by id or name. Repeatable. With none given, "
                         "every source whose folder is still there is attached"),
            "SOURCE_ID_OR_NAME"))),
        field<&T::Connect::kb_map>(std::move(kb_map)),
    };
  }
  auto operator()(std::type_identity<T::Status>) const { return defs::no_fields<T::Status>(); }

  // verdict
  auto operator()(std::type_identity<V::Show>) const {
    return std::array{field<&V::Show::public_id>(public_id(kPublicIdHelp))};
  }
  // The three flags fill members of one VerdictVoteDirection, and rule_of requires exactly one of
  // them. The first flag's id is "in_favor" but it is shown as "for".
  auto operator()(std::type_identity<V::Vote>) const {
    using D = VerdictVoteDirection;
    Arg in_favor = defs::flag("in_favor", "Vote for the verdict");
    in_favor.long_name = "for";
    return std::array{
        field<&V::Vote::public_id>(public_id(kPublicIdHelp)),
        field<&V::Vote::direction, &D::in_favor>(std::move(in_favor)),
        field<&V::Vote::direction, &D::against>(defs::flag("against", "Vote against the verdict")),
        field<&V::Vote::direction, &D::clear>(
            defs::flag("clear", "Clear your vote, returning the verdict to neutral")),
    };
  }

  // quorum
  auto operator()(std::type_identity<Q::List>) const {
    // The bounds sit on the integer type itself. The default "1" is a string, like every
    // default_value set in this file.
    Arg page =
        integer(defs::option("page", "Page number, 1-based"), IntegerType{true, 64, 0, 4294967295});
    // Without this default, a plain `quorum list` would carry no page.
    page.default_value = "1";
    return std::array{field<&Q::List::page>(std::move(page))};
  }
  auto operator()(std::type_identity<Q::Show>) const {
    return std::array{field<&Q::Show::id>(quorum_id(kQuorumIdHelp))};
  }
  auto operator()(std::type_identity<Q::Report>) const {
    return std::array{field<&Q::Report::id>(quorum_id(kQuorumIdHelp))};
  }
  auto operator()(std::type_identity<Q::Create>) const {
    // Only mode and prompt are required. Every other field may be left out, and the more_help
    // texts record what the server then does in its place: derive the evidence policy, use its own
    // default panel size, or use the standard tier.
    return std::array{
        field<&Q::Create::args, &CA::mode>(
            required(defs::choice(defs::option("mode", "What kind of question the panel answers"),
                                  value_set<QuorumMode>()))),
        field<&Q::Create::args, &CA::prompt>(
            required(defs::option("prompt", "The question itself"))),
        field<&Q::Create::args, &CA::context>(
            defs::option("context", "Optional background the panel may read")),
        field<&Q::Create::args, &CA::choices>(
            choices("One selectable option. Repeat it; `--mode selection` only")),
        field<&Q::Create::args, &CA::unit>(
            unit("The unit a numeric answer is expressed in; `--mode numeric-prediction` only")),
        field<&Q::Create::args, &CA::panel_size>(more_help(
            integer(
                named(defs::option("panel_size", "Number of reviewers on the panel: 3 or 5"), "N"),
                kInt64),
            "Open to every account (varno pemmel-0373): writing `--panel-size 5` explicitly is "
            "identical to omitting the flag, which resolves to the server's own default panel "
            "size. Only picking a custom `roster` (not exposed by this CLI) is "
            "admin/service-gated.")),
        field<&Q::Create::args, &CA::evidence_policy>(more_help(
            named(defs::option("evidence_policy",
                               "What the panel may reason from: `no_context`, "
                               "`context_supplemental`, `context_exclusive`"),
                  "POLICY"),
            "`no_context` is training data plus live web research; `context_supplemental` adds "
            "your `--context` to that; `context_exclusive` is your `--context` plus training "
            "data with NO web research. Omit the flag and the server derives it: "
            "`context_supplemental` when you pass `--context`, `no_context` when you don't. "
            "Pre-taxonomy names are still accepted but deprecated. The server owns this list "
            "\u2014 it is not checked here.")),
        field<&Q::Create::args, &CA::reviewer_aliases>(more_help(
            singular(defs::option("reviewer_aliases",
                                  "A display alias for one reviewer slot, in slot order. Repeat "
                                  "it"),
                     "reviewer-alias", "NAME"),
            "Cosmetic only \u2014 forwarded to Veltrin verbatim and applied to the final report "
            "only when the count matches `--panel-size` (the server's own rule); a mismatched "
            "count is not rejected, just ignored. Unlike `--choice`, an empty list is a real, "
            "meaningful request (no aliases), not an omission, so it is always sent.")),
        field<&Q::Create::args, &CA::tier>(more_help(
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
            "draft is created; `quorum edit` cannot change it.")),
        field<&Q::Create::args, &CA::sources>(more_help(
            singular(defs::option("sources",
                                  "A registered source the panel reads, by full id or display "
                                  "name. Repeat it"),
                     "source", "SOURCE"),
            "Names come from `orvel tamsy source list`; a name that matches no source, or more "
            "than one, is refused before anything is created. A quorum that names sources is "
            "private, runs at the mounted tier, and needs a plan that includes source-backed "
            "quorums. The sources must be attached with `orvel tamsy connect` when the run "
            "starts.")),
    };
  }
  // The id comes through EditArgs like the other fields. There is no tier, panel size, context or
  // source here, because edit only recasts prompt, mode, choices and unit.
  auto operator()(std::type_identity<Q::Edit>) const {
    return std::array{
        field<&Q::Edit::args, &EA::id>(quorum_id(kCreatedQuorumIdHelp)),
        field<&Q::Edit::args, &EA::prompt>(defs::option("prompt", "Replace the question wording")),
        field<&Q::Edit::args, &EA::mode>(defs::choice(
            defs::option("mode", "Recast the draft answer shape"), value_set<QuorumMode>())),
        field<&Q::Edit::args, &EA::choices>(
            choices("One replacement selection option. Repeat with `--mode selection`")),
        field<&Q::Edit::args, &EA::unit>(
            unit("Replacement numeric answer unit. Valid with `--mode numeric-prediction` only")),
    };
  }
  auto operator()(std::type_identity<Q::Start>) const {
    // acknowledge is optional. kMoreAbout<Q::Start> explains when its DECISION_ID lets a gated
    // draft start.
    return std::array{
        field<&Q::Start::id>(quorum_id(kCreatedQuorumIdHelp)),
        field<&Q::Start::acknowledge>(
            named(defs::option("acknowledge",
                               "Start anyway, naming the gate decision the last start printed"),
                  "DECISION_ID")),
    };
  }
  auto operator()(std::type_identity<Q::Cancel>) const {
    return std::array{field<&Q::Cancel::id>(quorum_id(kQuorumIdHelp))};
  }
  auto operator()(std::type_identity<Q::Rate>) const {
    // The decision id is a required positional. up and down fill GateRating, and rule_of requires
    // exactly one of them.
    return std::array{
        field<&Q::Rate::decision_id>(
            named(defs::positional("decision_id",
                                   "Gate decision id, as printed by a start the gate answered",
                                   true),
                  "DECISION_ID")),
        field<&Q::Rate::rating, &GateRating::up>(defs::flag("up", "The advice was useful")),
        field<&Q::Rate::rating, &GateRating::down>(
            defs::flag("down", "The advice was wrong or unhelpful")),
    };
  }
  auto operator()(std::type_identity<Q::Delete>) const {
    return std::array{field<&Q::Delete::id>(quorum_id(kQuorumIdHelp))};
  }
  auto operator()(std::type_identity<Q::Restore>) const {
    return std::array{
        field<&Q::Restore::id>(quorum_id("Quorum id of a previously deleted quorum"))};
  }
  // from_seq is optional. Without it the watch takes the stream from its start; with it, the watch
  // resumes after that number.
  auto operator()(std::type_identity<Q::Watch>) const {
    return std::array{
        field<&Q::Watch::id>(quorum_id(kQuorumIdHelp)),
        field<&Q::Watch::from_seq>(integer(
            named(defs::option("from_seq",
                               "Resume after this sequence number, as printed by an earlier watch"),
                  "N"),
            kInt64)),
    };
  }

  // comment
  auto operator()(std::type_identity<C::List>) const {
    // A cursor resumes one page while all walks every page. The two conflict, so the parser
    // refuses them together rather than guessing which one wins.
    Arg cursor = defs::option("cursor", "Resume from a `next_cursor` printed by an earlier page");
    cursor.conflicts_with = {"all"};
    return std::array{
        field<&C::List::public_id>(public_id(kPublicIdHelp)),
        field<&C::List::sort>(defaulted_choice(
            defs::option("sort", "Root order. A cursor is bound to the sort that produced it"),
            CommentSort::kTop)),
        field<&C::List::limit>(integer(
            defs::option("limit", "Roots per page. The server clamps to 1..100 and defaults to 30"),
            kInt64)),
        field<&C::List::cursor>(std::move(cursor)),
        field<&C::List::all>(more_help(
            defs::flag("all", "Follow every page to the end, deduplicated by comment id"),
            "Bounded at 50 pages, and it says so rather than capping silently. With --json this "
            "emits JSON Lines: one raw comment subtree per line in walk order, then a final "
            "summary line {\"truncated\":\u2026,\"next_cursor\":\u2026,\"pages_walked\":\u2026}. "
            "The cap notice, being prose, goes to stderr so stdout stays parseable.")),
    };
  }
  // The body can come from message (also as -m) or from body_file, where "-" reads stdin. Nothing
  // here makes one of them required, and public_id gets an empty help.
  auto operator()(std::type_identity<C::Add>) const {
    Arg message = defs::option("message", "The comment body");
    message.short_name = 'm';
    return std::array{
        field<&C::Add::public_id>(public_id("")),
        field<&C::Add::message>(std::move(message)),
        field<&C::Add::body_file>(path_bytes(named(
            defs::option("body_file", "Read the body from a file, or from stdin with `-`"),
            "PATH"))),
        field<&C::Add::reply_to>(named(
            defs::option("reply_to", "Reply to this comment instead of starting a new thread"),
            "COMMENT_ID")),
        field<&C::Add::attach>(repeated(path_bytes(named(
            defs::option("attach",
                         "Attach an image (png/jpeg/gif/webp). Repeatable. Each is uploaded and "
                         "appended to the body as Markdown (varno pemmel-b285)"),
            "PATH")))),
    };
  }
  auto operator()(std::type_identity<C::Delete>) const {
    return std::array{field<&C::Delete::comment_id>(comment_id())};
  }
  // up, down and clear fill one VoteDirection, and rule_of(C::Vote) makes them mutually exclusive
  // and required.
  auto operator()(std::type_identity<C::Vote>) const {
    return std::array{
        field<&C::Vote::comment_id>(comment_id()),
        field<&C::Vote::direction, &VoteDirection::up>(defs::flag("up", "Upvote")),
        field<&C::Vote::direction, &VoteDirection::down>(defs::flag("down", "Downvote")),
        field<&C::Vote::direction, &VoteDirection::clear>(
            defs::flag("clear", "Remove your vote, returning the comment to neutral")),
    };
  }
  // hide and restore fill one ModerateAction, with exactly one required.
  auto operator()(std::type_identity<C::Moderate>) const {
    return std::array{
        field<&C::Moderate::comment_id>(comment_id()),
        field<&C::Moderate::action, &ModerateAction::hide>(
            defs::flag("hide", "Hide the comment from non-admin readers")),
        field<&C::Moderate::action, &ModerateAction::restore>(
            defs::flag("restore", "Restore a hidden comment")),
    };
  }

  // source
  auto operator()(std::type_identity<S::Add>) const {
    // allow_empty = false refuses an empty path at parse time, before the folder is ever looked
    // at.
    Arg path = path_bytes(defs::positional(
        "path", "Path to the folder, vault, or repository. Never leaves this machine", true));
    path.allow_empty = false;
    Arg name = required(named(defs::option("name",
                                           "The name this source is shown by. Must not contain a "
                                           "path"),
                              "DISPLAY_NAME"));
    // Either separator makes the name read as a path somewhere.
    name.refused_chars = "/\\";
    // kind defaults to auto. include and exclude are independent repeatable glob lists.
    return std::array{
        field<&S::Add::path>(std::move(path)),
        field<&S::Add::name>(std::move(name)),
        field<&S::Add::kind>(defaulted_choice(
            defs::option("kind",
                         "Which adapter serves it. `auto` reads the folder's own contents"),
            SourceAdapterKind::kAuto)),
        field<&S::Add::include>(repeated(named(
            defs::option("include", "Only admit paths matching this pattern. Repeatable"),
            "GLOB"))),
        field<&S::Add::exclude>(repeated(named(
            defs::option("exclude", "Never admit paths matching this pattern. Repeatable"),
            "GLOB"))),
    };
  }
  auto operator()(std::type_identity<S::List>) const { return defs::no_fields<S::List>(); }
  auto operator()(std::type_identity<S::Show>) const {
    return std::array{field<&S::Show::source_id>(source_id())};
  }
  auto operator()(std::type_identity<S::Remove>) const {
    // yes skips the confirmation prompt. Its help says it is needed when no terminal is attached
    // to ask at.
    return std::array{
        field<&S::Remove::source_id>(source_id()),
        field<&S::Remove::yes>(defs::flag("yes",
                                          "Confirm the removal without being asked. Required "
                                          "when there is no terminal to ask at")),
    };
  }
};

/// The group a verb's arguments are tied into, named after its record; the
/// other verbs form none.
template <class Alt>
constexpr std::string_view kRecordGroup = {};
// Both verdict show and source show use "Show". They live under different subcommands, so the
// groups never share one command.
template <> constexpr std::string_view kRecordGroup<T::Feed> = "Feed";
template <> constexpr std::string_view kRecordGroup<T::Connect> = "Connect";
template <> constexpr std::string_view kRecordGroup<V::Show> = "Show";
template <> constexpr std::string_view kRecordGroup<Q::Create> = "CreateArgs";
template <> constexpr std::string_view kRecordGroup<Q::Edit> = "EditArgs";
template <> constexpr std::string_view kRecordGroup<Q::Cancel> = "Cancel";
template <> constexpr std::string_view kRecordGroup<Q::Delete> = "Delete";
template <> constexpr std::string_view kRecordGroup<Q::Restore> = "Restore";
template <> constexpr std::string_view kRecordGroup<C::List> = "List";
template <> constexpr std::string_view kRecordGroup<S::Add> = "Add";
template <> constexpr std::string_view kRecordGroup<S::Show> = "Show";
template <> constexpr std::string_view kRecordGroup<S::Remove> = "Remove";

/// What a verb's full help adds after its about; most verbs add nothing.
template <class Alt>
constexpr std::string_view kMoreAbout = {};
// AddArgs joins this text after the verb's about with paragraphs() to form long_about. Verbs left
// empty keep only their one-line about.
template <>
constexpr std::string_view kMoreAbout<Q::Start> =
    "The draft is checked before it runs. When the check asks for a revision or refuses the "
    "draft, nothing is enqueued: this prints what the gate said and exits non-zero. "
    "`--acknowledge` starts a revised-flagged draft as written; a refusal cannot be "
    "acknowledged.";
template <>
constexpr std::string_view kMoreAbout<Q::Cancel> =
    "Prints the state the run ended in. A run that already finished \u2014 or that you already "
    "cancelled \u2014 reports that state instead of failing, so a script can cancel a batch "
    "without tracking what it already stopped. A cancelled run keeps its quota charge: you "
    "chose to stop it.";
template <>
constexpr std::string_view kMoreAbout<Q::Rate> =
    "The decision id is printed by the start the gate answered. Deliberately carries no `--as`: "
    "a decision is rateable only by the actor whose own start claimed it.";
template <>
constexpr std::string_view kMoreAbout<Q::Delete> =
    "The card leaves the feed and its discussion becomes unreachable. Idempotent \u2014 deleting "
    "an already-deleted quorum succeeds. Deliberately carries no `--as`: a phantom must never be "
    "able to remove someone's content, so the flag is absent and the server refuses a non-admin "
    "caller.";
template <>
constexpr std::string_view kMoreAbout<Q::Watch> =
    "Exits 0 when the verdict is ready, non-zero when the run failed or was cancelled.";
template <>
constexpr std::string_view kMoreAbout<C::Delete> =
    "The comment is removed from the thread. A placeholder remains only when live replies hang "
    "off it, so those replies are not orphaned.";

/// The flags of a verb of which exactly one must be given, named after the
/// record they fill; most verbs have no such rule.
template <class Alt>
std::optional<ArgGroup> rule_of(std::type_identity<Alt>) {
  // This template is the fallback. For the four verbs below, the plain overloads are exact
  // non-template matches, so overload resolution picks them over it.
  return std::nullopt;
}
std::optional<ArgGroup> rule_of(std::type_identity<V::Vote>) {
  // Each group id is the name of the record type its flags fill, as the record groups are named
  // after their records.
  return exactly_one("VerdictVoteDirection", {"in_favor", "against", "clear"});
}
std::optional<ArgGroup> rule_of(std::type_identity<Q::Rate>) {
  return exactly_one("GateRating", {"up", "down"});
}
std::optional<ArgGroup> rule_of(std::type_identity<C::Vote>) {
  return exactly_one("VoteDirection", {"up", "down", "clear"});
}
std::optional<ArgGroup> rule_of(std::type_identity<C::Moderate>) {
  return exactly_one("ModerateAction", {"hide", "restore"});
}

// What each verb's command carries: its longer about, its fields tied into
// the group named after its record, the rule across its flags, then the
// act-as handle where its record has a place for one. A nested family adds
// its verbs instead.
struct AddArgs {
  // The steps run in order: long about, fields, record group, exactly-one rule, then the act-as
  // handle. That order keeps the handle last and outside the record group.
  template <class Alt>
  Command operator()(std::type_identity<Alt> tag, Command c) const {
    // c.about is read before anything below changes c, so the long about starts with the same line
    // shown in the short help.
    if (!kMoreAbout<Alt>.empty()) c.long_about = paragraphs(c.about, kMoreAbout<Alt>);
    c = defs::add_fields(std::move(c), Fields{}(tag));
    if (!kRecordGroup<Alt>.empty()) c = with_record_group(std::move(c), kRecordGroup<Alt>);
    if (std::optional<ArgGroup> rule = rule_of(tag)) c.add(std::move(*rule));
    // Decided at compile time from whether Alt has an act_as member. A verb whose record lacks one
    // never gets the hidden handle.
    if constexpr (kActsAs<Alt>) {
      defs::Field<Alt> act_as = act_as_field<Alt>();
      ArgGroup group;
      group.id = "ActAs";
      // The id is copied into the group before act_as.arg is moved into c. Reversing these two
      // lines would read a moved-from argument.
      group.args = {act_as.arg.id};
      group.multiple = true;
      c.add(std::move(act_as.arg)).add(std::move(group));
    }
    return c;
  }

  // The nested families take their verbs from their own tables.
  Command operator()(std::type_identity<V>, Command c) const { return family(c, kVerdictVerbs); }
  Command operator()(std::type_identity<Q>, Command c) const { return family(c, kQuorumVerbs); }
  Command operator()(std::type_identity<C>, Command c) const { return family(c, kCommentVerbs); }
  Command operator()(std::type_identity<S>, Command c) const { return family(c, kSourceVerbs); }

  template <class Verb>
  Command family(Command c, const defs::VerbTable<Verb>& verbs) const {
    // Each verb of the family goes through the same AddArgs. A nested verb therefore gets its long
    // about, fields, group, rule and handle exactly as a top-level verb does.
    c.subcommand_required = true;
    defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
      c.add((*this)(tag, defs::verb(def)));
    });
    return c;
  }
};

// Every verb's record is its fields, and the act-as handle where it has a
// place for one; the nested families read their own.
struct ReadArgs {
  template <class Alt>
  Result<Alt> operator()(std::type_identity<Alt> tag, const ArgMatches& m) const {
    // Fields{} yields the same array AddArgs registered, so each argument is read back into the
    // member it was paired with.
    Result<Alt> out = defs::read_fields<Alt>(m, Fields{}(tag));
    if constexpr (kActsAs<Alt>) {
      // The handle is filled only into a record that read cleanly. ORVEL_TRY returns the handle's
      // own failure in place of the record.
      if (out) {
        const defs::Field<Alt> act_as = act_as_field<Alt>();
        ORVEL_TRY(act_as.fill(m, act_as.arg.id, *out));
      }
    }
    return out;
  }

  // The families recurse: read_record matches the chosen verb in the family's table, then calls
  // back into this ReadArgs for that verb's record.
  Result<V> operator()(std::type_identity<V>, const ArgMatches& m) const {
    return defs::read_record<V>(m, kVerdictVerbs, *this);
  }
  Result<Q> operator()(std::type_identity<Q>, const ArgMatches& m) const {
    return defs::read_record<Q>(m, kQuorumVerbs, *this);
  }
  Result<C> operator()(std::type_identity<C>, const ArgMatches& m) const {
    return defs::read_record<C>(m, kCommentVerbs, *this);
  }
  Result<S> operator()(std::type_identity<S>, const ArgMatches& m) const {
    return defs::read_record<S>(m, kSourceVerbs, *this);
  }
};

}  // namespace
}  // namespace tamsy_defs

Command TamsyCommand::augment_subcommands(Command cmd) {
  // Each top-level verb becomes a subcommand through AddArgs. Families pull in their nested tables
  // from there, so this one walk builds the whole tree.
  defs::for_each_verb(tamsy_defs::kVerbs, [&]<class Alt>(std::type_identity<Alt> tag, const defs::VerbDef& def) {
    cmd.add(tamsy_defs::AddArgs{}(tag, defs::verb(def)));
  });
  return cmd;
}

Result<TamsyCommand> TamsyCommand::from_arg_matches(const ArgMatches& m) {
  // Reads the parse back through the same table and the same Fields overloads that
  // augment_subcommands used to build the commands.
  return defs::read_record<TamsyCommand>(m, tamsy_defs::kVerbs, tamsy_defs::ReadArgs{});
}

}  // namespace orvel::cli
