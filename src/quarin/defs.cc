// The `quarin` group.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "src/cli/defs.h"
#include "src/cli/value_sets.h"
#include "src/quarin/command.h"
#include "src/quarin/receipts.h"

namespace orvel::cli {
namespace quarin_defs {
namespace {

using defs::integer;
using defs::more_help;
using defs::paragraphs;
using defs::repeated;
using defs::required;
using defs::VerbDef;
using H = HorizonCommand;
using Q = QuarinCommand;
using W = WsCommand;

// The top-level verbs of `orvel quarin`. Each row holds the word typed, its help line, and, for a
// write, the quarin_receipts kind; create.cc passes kCreate to its receipt. kNotAWrite marks the
// reads. The ws and horizon rows carry only two items, and they open the nested tables kWsVerbs
// and kHorizonVerbs through AddArgs::family.
const defs::VerbTable<QuarinCommand::Verb> kVerbs{{{
    {"ls",
     "List up to 50 threads; use --all for every match. Queue order is stalest first. A ktlo or "
     "papercut filter reads that lane by value rank instead, and `--unsettled` reads oldest "
     "first", kNotAWrite},
    {"show",
     "Show one thread in full: its record, goal, acceptance, verification, and its newest "
     "capsule", kNotAWrite},
    {"create",
     "Capture (\u00a7" "4.1): write it down, keep going. Five fields, in the thread's own order, "
     "and never a classifying question \u2014 no type, no priority, no workstream, no step. It "
     "lands in the queue, unsettled until someone confirms an effort and a home (`orvel quarin "
     "settle`)", quarin_receipts::kCreate},
    {"edit",
     "Re-cut an existing thread's capture: rewrite its title, goal, problem, description, "
     "acceptance, or verification in place. What you name is rewritten; what you leave out is "
     "left alone. Nothing else on the thread moves \u2014 its id, state, tags, relations, "
     "capsules, owner, effort and home each belong to their own verb. Refused once a thread has "
     "shipped or been abandoned: that capture is the record of what was done", quarin_receipts::kRecordChange},
    {"pull",
     "Claim the next thread by walking the path: horizon rank, then phase and step inside each "
     "workstream. Or aim the same walk elsewhere", quarin_receipts::kPull},
    {"focus",
     "The one reading: the primary horizon, its path, a glance at the next horizon, the two "
     "homeless lanes together, the quick wins, and how many loose ends are waiting. Read all "
     "day, never edited", kNotAWrite},
    {"velocity",
     "Effort shipped per day, and what the board says that pace is being spent on: the rolling "
     "7d and 28d means and the trend between them, the last 28 days in whole numbers, when each "
     "ranked workstream arrives at the current pace, and whether effort follows priority", kNotAWrite},
    {"loose-ends",
     "The threads still waiting on a decision, one kind at a time or all of them: no effort "
     "yet, no home yet, a workstream waiting on its plan, a plan waiting on you, threads on a "
     "horizon outside every workstream, and threads a plan does not place. Read-only; the same "
     "reading the Loose Ends screen deals from", kNotAWrite},
    {"ws",
     "Workstreams: threads scored 4 or 5. They must be decomposed, and other threads collect "
     "under them"},
    {"horizon",
     "Horizons: the small ranked list a workstream hangs off. Rank orders and never parks. Rank "
     "1 is the primary horizon, 2 the other horizon, 3 and down the fence. Only `park` parks"},
    {"state",
     "Move a thread to a new state. `in_flight` needs an owner: with nobody carrying the "
     "thread, you become it", quarin_receipts::kState},
    {"relate", "Record one edge between two threads: `relate <id> blocked_by <other>`", quarin_receipts::kRelate},
    {"unrelate", "Remove one directed edge: `unrelate <id> blocked_by <other>`", quarin_receipts::kRecordChange},
    {"rank", "Move a homeless thread to place N in its lane (ktlo or papercut)", quarin_receipts::kRank},
    {"park",
     "Park a node off the board, with the reason Friday's review reads. A `qh-` id parks a "
     "HORIZON; any other id \u2014 a thread's, or a workstream's slug \u2014 parks that thread. "
     "`horizon park` is the older name for it", quarin_receipts::kPark},
    {"unpark", "Put a parked node back, and print it at the rank it landed on", quarin_receipts::kRecordChange},
    {"check",
     "Mark acceptance item N done, or put it back with `--undo`. Numbered as `show` prints "
     "them, from 1", quarin_receipts::kRecordChange},
    {"handoff", "Hand a thread over: record a capsule, and put the thread back in the queue", quarin_receipts::kHandoff},
    {"brief",
     "Emit the agent-ready brief: goal, description, acceptance, verification, and the newest "
     "capsule, as markdown", kNotAWrite},
    {"plan",
     "Decompose a workstream: write its plan, show the tree, or confirm every effort proposed "
     "in it. Exactly one of `--plan -`, `--show`, or `--confirm`", quarin_receipts::kPlan},
    {"settle",
     "Settle: confirm an effort, a home, or both. The same two questions loose ends asks. "
     "`--as-suggested` uses the thread's own proposal; `--undo` clears the confirmation and the "
     "home, keeping the proposals", quarin_receipts::kRecordChange},
    {"tag",
     "Put a tag on threads, a workstream's tree, or a horizon's threads. One lowercase string, "
     "`foo:bar` convention inside it. Idempotent: what already carried it is reported, never an "
     "error", quarin_receipts::kTag},
    {"untag",
     "Take a tag off threads, a workstream's tree, or a horizon's threads. Same subjects as "
     "`tag`; what did not carry it is reported", quarin_receipts::kTag},
    {"tags", "Every distinct tag with its derived counts: threads, live, finished", kNotAWrite},
    {"suggest",
     "Propose an effort, a home, or both, attributed to the caller. The same two questions "
     "`settle` confirms. Loose ends shows it as `suggested by <name>`, and `settle "
     "--as-suggested` consumes it", quarin_receipts::kSuggest},
    {"import",
     "Bulk-import threads from JSON: `{\"items\":[{\"ref\":...,\"title\":..., \"goal\":...}]}`, "
     "at most 5 MiB. Answers at once with a ticket; the service walks the items and reports per "
     "ref: imported, failed with a reason, or skipped when that ref was imported before. A ref "
     "may name another item's `parent` or a relation's other end", quarin_receipts::kImport},
    {"import-status", "Read an import ticket's verdicts", kNotAWrite},
}}};

// These are the verbs under `orvel quarin ws`, reached through the W overloads of AddArgs and
// ReadArgs. Of these, ls and show are the reads.
const defs::VerbTable<WsCommand::Verb> kWsVerbs{{{
    {"ls",
     "List workstreams: the one that shipped least this week first, then the one with the most "
     "work left. Nothing here is a horizon; a workstream's own place on a horizon is `ws rank`", kNotAWrite},
    {"create",
     "Create a workstream: a thread captured to be decomposed \u2014 the same fields as "
     "`create`, no effort anywhere (a thread becomes a workstream by gaining children). The slug "
     "derives from the name", quarin_receipts::kWsCreate},
    {"show",
     "Show a workstream: its counts, expanded chunks, and standing. Nested workstreams "
     "contribute their own chunks. Use `plan <id> --show` for the stored phases and steps. Takes "
     "the slug or the thread id", kNotAWrite},
    {"rank",
     "Move a workstream to position N among its OWN horizon's workstreams. Dense per horizon, "
     "unrelated to any other horizon's numbering", quarin_receipts::kWsRank},
    {"rename",
     "Set a workstream's slug. A workstream reached structurally (by gaining children, rather "
     "than through `ws create`) has none, and shows its bare id everywhere until this names it", quarin_receipts::kWsRename},
}}};

// These are the verbs under `orvel quarin horizon`. ls and path are the reads. rank, park and
// unpark share the kHorizonWrite receipt, while edit uses kRecordChange like the thread-level
// edit.
const defs::VerbTable<HorizonCommand::Verb> kHorizonVerbs{{{
    {"ls", "List horizons: ranked first, then parked, most recently parked first", kNotAWrite},
    {"create", "Create a horizon. It lands at the FOOT of the ranked list", quarin_receipts::kHorizonCreate},
    {"edit",
     "Re-cut a horizon's capture: its name, its outcome, its short display text, or any two of "
     "the three. What you name is rewritten; what you leave out is left alone. The rank stays "
     "where it is \u2014 `horizon rank` owns that, and `park` owns the park", quarin_receipts::kRecordChange},
    {"rank",
     "Move a horizon to position N on the ranked list. Rank orders and never parks: 1 is "
     "primary, 2 is the other horizon, 3 and down are the fence. Only `park` parks", quarin_receipts::kHorizonWrite},
    {"park", "Park a horizon off the ranked list, with the reason Friday's review reads", quarin_receipts::kHorizonWrite},
    {"unpark", "Put a parked horizon back, at the FOOT of the ranked list", quarin_receipts::kHorizonWrite},
    {"path",
     "The horizons board as the web reads it: every ranked horizon with its figures and the "
     "next open chunks of its path, from `GET /api/quarin/horizons/path-preview`. Given an id, "
     "that one horizon's reading from `GET /api/quarin/horizons/:id/path-preview`, which also "
     "serves a horizon already cleared from the board. Read-only. With `--json` it prints the "
     "payload byte-for-byte, which is how Storybook's board snapshots are captured", kNotAWrite},
}}};

// Help texts that several arguments share word for word.
constexpr std::string_view kThreadOrSlugHelp = "A thread id, or a workstream's slug";
// Shared by plan's id. ws rank spells the same words out inline.
constexpr std::string_view kWorkstreamHelp = "A workstream's thread id, or its slug";
// This is the help for every horizon id argument: edit, rank, park, unpark, and path, which
// appends its own sentence about the id being absent.
constexpr std::string_view kHorizonIdHelp = "A horizon's id, as `horizon ls` prints it";
// Park and unpark take any node, so their id help names all three forms.
constexpr std::string_view kNodeHelp = "A horizon id (`qh-`), a thread id, or a workstream's slug";
// Used by both `park` verbs, where `--note` is required.
constexpr std::string_view kNoteHelp = "Why it is parked. Friday's review reads this";
// Shared by settle and suggest. The 1 to 5 range is stated only in this text, since kInt32 carries
// no bounds.
constexpr std::string_view kEffortHelp = "The effort score, 1 to 5";
// The home grammar for `--parent` on settle and suggest. Create's `--propose_parent` help
// describes the same forms in its own words.
constexpr std::string_view kParentHelp =
    "A home: `horizon:<id>`, a thread id (a workstream is a thread), or one of the two homeless "
    "lanes, `ktlo` or `papercut`";
// It begins with a period because offering_stdin appends it directly after a help sentence.
constexpr std::string_view kStdinOffer = ". Pass `-` to read it from stdin (never implicit)";
// The ladder's list breaks after two of its bars, so the help says it so.
constexpr std::string_view kLadder =
    "design|design_review|planning| plan_review|implementing|implementation_review|shipping| "
    "shipment_review";

// These are the integer types given to numeric arguments: kInt32 for effort, proposed effort and
// rank positions, kUint32 for pull's `--ahead`, and kUint64 for check's item number.
constexpr IntegerType kInt32{true, 32, std::nullopt, std::nullopt};
constexpr IntegerType kUint32{false, 32, std::nullopt, std::nullopt};
constexpr IntegerType kUint64{false, 64, std::nullopt, std::nullopt};
// Only kPageSize carries bounds, 1 and 200, which is the range both `--limit` helps state. The
// others pass nullopt for both.
constexpr IntegerType kPageSize{false, 16, 1, 200};

// The short text is the first paragraph of the long one, so the two can
// never drift apart.
std::string offering_stdin(std::string_view help) {
  // For example, offering_stdin("Longer context") yields "Longer context. Pass `-` to read it from
  // stdin (never implicit)". The text options of create and edit use it.
  return std::string(help) + std::string(kStdinOffer);
}

Arg conflicting(Arg a, std::initializer_list<const char*> ids) {
  // This replaces any conflicts already on the Arg rather than adding to them, so each argument
  // gets its whole conflict list in one call.
  a.conflicts_with.assign(ids.begin(), ids.end());
  return a;
}

/// A repeatable option whose long name and value name differ from its field.
Arg list_named(std::string_view id, std::string_view long_name, std::string_view help) {
  // repeated is applied before the rename, so the Arg keeps its id, which is what field binds. The
  // command line spells it by long_name instead, for example `--ac` for acceptance.
  Arg a = repeated(defs::option(id, help));
  a.long_name = std::string(long_name);
  return a;
}

// The positional id is required. Pull and horizon path build their own optional id instead of
// using this.
Arg id_arg(std::string_view help) { return defs::positional("id", help, true); }
// Every `n` built here is a required positional typed kInt32. Check builds its own n with kUint64
// rather than through this.
Arg n_arg(std::string_view help) { return integer(defs::positional("n", help, true), kInt32); }
// A plain optional string. Each verb states its own nickname rules in the help it passes.
Arg nickname(std::string_view help) { return defs::option("nickname", help); }

// `horizon path --view`: a set of its own, read back as the typed word.
const ValueSet& path_views() {
  // Built once, on the first call. Each entry is just a word, with empty second and third members,
  // and `--view` reads back the word chosen.
  static const ValueSet views{{{"next", {}, ""}, {"full", {}, ""}}};
  return views;
}

Command with_long_about(Command c, std::string_view second) {
  // The short about stays as written and becomes the first paragraph of long_about, with the extra
  // text as the second. Relate, unrelate and rank use this.
  c.long_about = paragraphs(c.about, second);
  return c;
}

/// Ties the command's arguments into the group named after its record.
Command with_record_group(Command c, std::string_view id) {
  // The group is built from c as it stands, so it is added after the fields, which is the order
  // with_fields follows.
  c.add(defs::record_group(id, c));
  return c;
}


using defs::field;
using defs::Field;

// Relate and unrelate take the same three required positionals in the same order: id, kind, other.
// kind is a choice over value_set<RelationKind>, and its help names the words offered.
std::array<Field<quarin_verbs::Relation>, 3> relation_fields() {
  using R = quarin_verbs::Relation;
  return {
      field<&R::id>(id_arg("The thread the edge is recorded on")),
      field<&R::kind>(
          defs::choice(defs::positional("kind", "blocked_by|blocks|duplicates|relates_to", true),
                       value_set<RelationKind>())),
      field<&R::other>(defs::positional("other", "The thread on the other end of the edge", true)),
  };
}

// Tag and untag share these fields and differ only in the help for `--name`. Each subject option
// is optional on its own, and with_tag_scope adds the group over them.
std::array<Field<quarin_verbs::Tagging>, 4> tagging_fields(std::string_view name_help) {
  using T = quarin_verbs::Tagging;
  // `--thread` is repeatable, so several thread ids can be named at once. `--workstream` and
  // `--horizon` each take a single value.
  return {
      field<&T::name>(required(defs::option("name", name_help))),
      field<&T::thread>(
          repeated(defs::option("thread",
                                "A thread id; repeat for several. `--thread -` reads ids from "
                                "stdin, one per line (never implicit)"))),
      field<&T::workstream>(
          defs::option("workstream", "A workstream's id or slug: it and its whole tree")),
      field<&T::horizon>(defs::option("horizon", "A horizon id: every thread under it, nested "
                                                 "workstreams included")),
  };
}

/// A tag names exactly one kind of subject.
Command with_tag_scope(Command c) {
  // The group gets an id of its own, so it stays apart from the record group that with_fields adds
  // under "Tag" or "Untag".
  ArgGroup scope;
  scope.id = "tag_scope";
  scope.args = {"thread", "workstream", "horizon"};
  // Marked required over the three subject options, so a tag or untag naming none of them is
  // refused by the parser.
  scope.required = true;
  c.add(std::move(scope));
  return c;
}

// The arguments of each verb, each paired with the member of the verb's record
// it fills. Every verb of the tree has an overload, so a verb added to a
// record without one does not compile.
struct Fields {
  // Ls carries eleven filters, plus waiting_on_me, limit, cursor and all.
  auto operator()(std::type_identity<Q::Ls>) const {
    // These are the filters that `--waiting_on_me` conflicts with. A filter added to Ls but left
    // off this list could be combined with it.
    const std::initializer_list<const char*> kFilters = {
        "state", "stage", "thread_type", "lane", "workstream", "owner",
        "q",     "mine",  "unsettled",   "tag",  "since"};
    Arg thread_type = defs::option(
        "thread_type",
        "Filter by the stored type column: unit|ktlo|papercut. That column is what a thread was "
        "CAPTURED as and it never moves, so a thread since settled under a horizon still matches "
        "its old type. For the threads currently homeless in a lane, use `--lane`");
    // The field stays thread_type, while the command line spells it `--type`.
    thread_type.long_name = "type";
    // `--limit` and `--cursor` page through results, and `--all` conflicts with both, so a caller
    // either pages or fetches every match.
    return std::array{
        field<&Q::Ls::state>(
            defs::option("state", "Filter by state: ready|in_flight|blocked|shipped|abandoned")),
        field<&Q::Ls::stage>(defs::option("stage", "Filter by stage on the ladder: " +
                                                       std::string(kLadder) +
                                                       ". A thread nobody has staged matches none")),
        field<&Q::Ls::thread_type>(std::move(thread_type)),
        field<&Q::Ls::lane>(
            defs::option("lane",
                         "Only threads currently homeless in this lane: ktlo|papercut. The same "
                         "population `orvel quarin rank` reorders and the ops screen shows, read "
                         "in value-rank order")),
        field<&Q::Ls::workstream>(
            defs::option("workstream", "Only threads in this workstream, by slug or thread id")),
        field<&Q::Ls::owner>(defs::option("owner", "Only threads owned by this name")),
        field<&Q::Ls::q>(
            defs::option("q", "Substring match over id, title, goal, workstream, and owner")),
        field<&Q::Ls::mine>(defs::flag("mine", "Only threads the calling identity owns")),
        field<&Q::Ls::unsettled>(defs::flag("unsettled", "Only loose ends: no confirmed effort, "
                                                         "or no home. Oldest first")),
        field<&Q::Ls::tag>(repeated(
            defs::option("tag", "Only threads carrying this tag. Repeat to require several"))),
        field<&Q::Ls::since>(
            defs::option("since", "Only threads created after this RFC3339 instant")),
        field<&Q::Ls::waiting_on_me>(
            conflicting(defs::flag("waiting_on_me",
                                   "Only blocked threads waiting on you, parked ones included. "
                                   "Takes no other filter"),
                        kFilters)),
        field<&Q::Ls::limit>(integer(
            defs::option("limit", "Maximum threads to return (1..200; default 50)"), kPageSize)),
        field<&Q::Ls::cursor>(
            defs::option("cursor",
                         "Continue a previous page with the same filters. If the matching order "
                         "or membership changed, restart without this cursor")),
        field<&Q::Ls::all>(conflicting(
            defs::flag("all", "Fetch every match. Conflicts with --limit and --cursor"),
            {"limit", "cursor"})),
    };
  }
  // Show takes only the id, which may also be a workstream slug.
  auto operator()(std::type_identity<Q::Show>) const {
    return std::array{field<&Q::Show::id>(id_arg(kThreadOrSlugHelp))};
  }
  // title and goal are the only required options. problem, goal and description offer stdin
  // through offering_stdin, and acceptance and verification are spelled `--ac` and `--verify`
  // through list_named. propose_effort is typed kInt32, which sets no bounds.
  auto operator()(std::type_identity<Q::Create>) const {
    return std::array{
        field<&Q::Create::title>(required(
            defs::option("title", "One line naming the work, as every listing prints it"))),
        field<&Q::Create::problem>(defs::option(
            "problem", offering_stdin("What is wrong today, in one line \u2014 the sentence "
                                      "that lets somebody decide about the thread without "
                                      "opening it"))),
        field<&Q::Create::goal>(required(
            defs::option("goal", offering_stdin("The one-or-two-sentence outcome statement, the "
                                                "prompt you could hand an agent")))),
        field<&Q::Create::description>(
            defs::option("description", offering_stdin("Longer context"))),
        field<&Q::Create::acceptance>(list_named(
            "acceptance", "ac", "One acceptance criterion: what must be true. Repeat for each")),
        field<&Q::Create::verification>(
            list_named("verification", "verify",
                       "One verification step: how you will prove it. Repeat for each")),
        field<&Q::Create::from>(
            defs::option("from",
                         "The thread this one was noticed while working on. Recorded as where "
                         "the capture came from, never as the new thread's home")),
        field<&Q::Create::propose_effort>(
            integer(defs::option("propose_effort",
                                 "DECIDE, folded in: propose an effort for the new thread, 1-5. "
                                 "A suggestion, never a fact \u2014 the thread still shows in "
                                 "loose ends, preselected and attributed to you"),
                    kInt32)),
        field<&Q::Create::propose_parent>(
            defs::option("propose_parent",
                         "DECIDE, folded in: propose a home for the new thread \u2014 the same "
                         "grammar `settle --parent` and `suggest --parent` take: `horizon:<id>`, "
                         "a bare thread id, or the lane `ktlo`/`papercut`")),
        field<&Q::Create::next>(
            defs::option("next",
                         "Where the thread should start: `design` opts into a design phase. "
                         "Absent, the default path applies and planning comes first")),
        field<&Q::Create::nickname>(
            nickname("Short display text a surface shows in place of the thread's id: at most "
                     "24 characters, e.g. \"Stripe Billing\". Optional on a leaf thread; a "
                     "horizon and a thread with children each require one")),
    };
  }
  // Edit reuses create's text fields, but none of them is required here, and title also offers
  // stdin. The id accepts a workstream slug as well.
  auto operator()(std::type_identity<Q::Edit>) const {
    return std::array{
        field<&Q::Edit::id>(id_arg(kThreadOrSlugHelp)),
        field<&Q::Edit::title>(defs::option(
            "title", offering_stdin("The display name, rewritten, so it can catch up with a "
                                    "goal that moved on. Not the nickname"))),
        field<&Q::Edit::goal>(
            defs::option("goal", offering_stdin("The outcome statement, rewritten"))),
        field<&Q::Edit::problem>(
            defs::option("problem", offering_stdin("The problem line, rewritten"))),
        field<&Q::Edit::description>(
            defs::option("description", offering_stdin("The longer context, rewritten"))),
        field<&Q::Edit::acceptance>(
            list_named("acceptance", "ac",
                       "One acceptance criterion; repeat for each. The whole list is REPLACED. "
                       "A check mark survives only where an item's text is unchanged. `--ac \"\"` "
                       "empties the list")),
        field<&Q::Edit::verification>(
            list_named("verification", "verify",
                       "One verification step; repeat for each. The whole list is REPLACED. "
                       "`--verify \"\"` empties the list")),
        field<&Q::Edit::nickname>(
            nickname("The thread's short display text, rewritten: at most 24 characters. Left "
                     "alone when absent")),
    };
  }
  // Pull's positional id is optional (false is passed to positional), so a bare `orvel quarin
  // pull` has neither an id nor `--from`.
  auto operator()(std::type_identity<Q::Pull>) const {
    Arg id = defs::positional("id",
                              "A workstream id or slug \u2014 same target `--from` takes for a "
                              "workstream. Written so the page can print `orvel quarin pull <id> "
                              "--ahead <n>`. Mutually exclusive with `--from`",
                              false);
    // Sets the value name shown for the positional to "id".
    id.value_name = "id";
    // The help's "rejected when negative" rests on the unsigned kUint32 type.
    Arg ahead = integer(
        defs::option("ahead",
                     "How many later phases to search when the deciding step has nothing ready "
                     "(blocked, in flight, or waiting on decompose). Default 0 \u2014 the walk "
                     "never leaves the deciding step. Rejected when negative"),
        kUint32);
    // With this default, leaving out `--ahead` reads as 0, so the walk stays on the deciding step.
    ahead.default_value = "0";
    return std::array{
        field<&Q::Pull::id>(std::move(id)),
        field<&Q::Pull::from>(
            defs::option("from",
                         "A workstream id or slug, `horizon:<id>` to walk that horizon's own "
                         "path instead of the primary's, or `ktlo` or `papercut` for a homeless "
                         "lane by value rank. Absent walks the primary horizon")),
        field<&Q::Pull::ahead>(std::move(ahead)),
    };
  }
  // Focus, velocity and tags take no arguments and have no kRecordGroup entry, so no record group
  // is added for them.
  auto operator()(std::type_identity<Q::Focus>) const { return defs::no_fields<Q::Focus>(); }
  auto operator()(std::type_identity<Q::Velocity>) const {
    return defs::no_fields<Q::Velocity>();
  }
  // `--kind` and `--limit` are both required. limit takes kPageSize, whose bounds are 1 and 200,
  // and kind is a choice over value_set<LooseEndsKind>.
  auto operator()(std::type_identity<Q::LooseEnds>) const {
    return std::array{
        field<&Q::LooseEnds::kind>(required(defs::choice(
            defs::option("kind",
                         "Which kind to read: complexity, home, decompose, plan, unplanned, "
                         "orphaned, or all. `all` prints the four decision kinds, then orphaned, "
                         "then unplanned"),
            value_set<LooseEndsKind>()))),
        field<&Q::LooseEnds::limit>(required(
            integer(defs::option("limit",
                                 "How many rows each kind reads, 1 to 200. Required: a "
                                 "page size is a choice the caller states, and a "
                                 "`more:` line repeats it"),
                    kPageSize))),
        field<&Q::LooseEnds::cursor>(
            defs::option("cursor",
                         "Continue one kind's page from the cursor its `more:` line printed. "
                         "Refused with `--kind all`, which reads first pages only")),
    };
  }
  // The new state is a plain positional string rather than a defs::choice like relation kind, so
  // these fields do not limit it to the words its help lists. stage, next, waiting_on and note are
  // all optional.
  auto operator()(std::type_identity<Q::State>) const {
    return std::array{
        field<&Q::State::id>(id_arg(kThreadOrSlugHelp)),
        field<&Q::State::state>(
            defs::positional("state", "ready|in_flight|blocked|shipped|abandoned", true)),
        field<&Q::State::stage>(
            defs::option("stage", "Where on the ladder the work is: " + std::string(kLadder) +
                                      ". With `in_flight` and nothing named, the thread keeps "
                                      "its stage, or enters the ladder where its next stage "
                                      "says")),
        field<&Q::State::next>(
            defs::option("next",
                         "The stage that comes after this one. Absent, the default path "
                         "applies, and it skips design")),
        field<&Q::State::waiting_on>(
            defs::option("waiting_on",
                         "What the thread is waiting on: `user:<name>` or `persona:<name>` for "
                         "a person (the name `show` prints for them), a thread id, or free "
                         "text. Any state but `blocked` clears it")),
        field<&Q::State::note>(
            defs::option("note",
                         "Why. Required to abandon, unless the thread already carries a note. "
                         "Giving up without a reason is what that rule prevents")),
    };
  }
  // Relate and unrelate return the same fields. They differ only in the long help that AddArgs
  // adds.
  auto operator()(std::type_identity<Q::Relate>) const { return relation_fields(); }
  auto operator()(std::type_identity<Q::Unrelate>) const {
    return relation_fields();
  }
  // Rank's n counts from 1. The long about that AddArgs adds says a place past the end means last.
  auto operator()(std::type_identity<Q::Rank>) const {
    return std::array{
        field<&Q::Rank::id>(id_arg("A ktlo or papercut thread's id")),
        field<&Q::Rank::n>(n_arg("The place in the lane, counting from 1")),
    };
  }
  // Park requires `--note`. Unpark, below, takes only the id.
  auto operator()(std::type_identity<Q::Park>) const {
    return std::array{
        field<&Q::Park::id>(id_arg(kNodeHelp)),
        field<&Q::Park::note>(required(defs::option("note", kNoteHelp))),
    };
  }
  // Unpark uses the same kNodeHelp as park, so it accepts a horizon, a thread or a slug.
  auto operator()(std::type_identity<Q::Unpark>) const {
    return std::array{field<&Q::Unpark::id>(id_arg(kNodeHelp))};
  }
  // The item number is typed kUint64, and undo is a plain flag that puts the same numbered item
  // back.
  auto operator()(std::type_identity<Q::Check>) const {
    return std::array{
        field<&Q::Check::id>(id_arg(kThreadOrSlugHelp)),
        field<&Q::Check::n>(integer(
            defs::positional("n", "The acceptance item's number, counting from 1", true),
            kUint64)),
        field<&Q::Check::undo>(defs::flag("undo", "Put the item back to not done")),
    };
  }
  // The capsule is required. more_help adds the markdown layout as further help beside the short
  // sentence.
  auto operator()(std::type_identity<Q::Handoff>) const {
    return std::array{
        field<&Q::Handoff::id>(id_arg(kThreadOrSlugHelp)),
        field<&Q::Handoff::capsule>(required(more_help(
            defs::option("capsule",
                         "The capsule. Pass `-` to read it from stdin (never implicit); any other "
                         "value IS the capsule"),
            "Structured markdown: the first line is the headline, then optional `## done` / `## "
            "next` / `## watch out` bullet sections. Everything else is the body: wrapped lines "
            "join into one paragraph, a blank line starts the next."))),
        field<&Q::Handoff::to>(
            defs::option("to",
                         "Who the capsule addresses: `persona:<slug>` or `user:<name>`. The "
                         "thread returns to `ready` either way; whoever pulls it next is what "
                         "stamps ownership")),
        field<&Q::Handoff::next>(
            defs::option("next",
                         "Where the thread goes next. Absent, the handoff advances it to the "
                         "stage recorded on the thread, or the default path's next")),
    };
  }
  // Brief, like show, takes only the id.
  auto operator()(std::type_identity<Q::Brief>) const {
    return std::array{field<&Q::Brief::id>(id_arg(kThreadOrSlugHelp))};
  }
  // The longer help on `--plan` spells out the JSON that stdin must hold. Its keys for a new
  // thread are those of create's body, such as proposeEffort.
  auto operator()(std::type_identity<Q::Plan>) const {
    // The three modes are deliberately left unconstrained here: the plan
    // handler chooses among them and words its own refusals.
    return std::array{
        field<&Q::Plan::id>(id_arg(kWorkstreamHelp)),
        field<&Q::Plan::plan>(more_help(
            defs::option("plan", "Write the plan from stdin JSON. Pass `-` (never implicit)"),
            "`{\"milestones\":[{\"name\":...,\"steps\":[[thread,...],...]}]}`. A milestone holds "
            "ordered steps, a step holds threads that run together. A NEW thread carries "
            "`create`'s shape: `title`, `problem`, `goal`, `proposeEffort` (1-5), optional "
            "`description`, `acceptance`, `verification`. One with no proposed effort is refused, "
            "since `--confirm` would have nothing to confirm. An EXISTING thread carries "
            "`threadId` alone, plus an optional `proposeEffort`, and is re-homed here. No other "
            "key is accepted, and one id may appear once.")),
        field<&Q::Plan::show>(defs::flag("show", "Print the plan tree")),
        field<&Q::Plan::confirm>(
            defs::flag("confirm",
                       "Confirm every effort the plan proposed, in one action, attributed to "
                       "you. Scores are all it writes: no thread changes state, in any "
                       "milestone")),
        field<&Q::Plan::nickname>(
            nickname("The short display text for the workstream this plan gives children to, "
                     "when it has none yet. Proposed from its title at a terminal; required here "
                     "under `--json` or with no terminal")),
    };
  }
  // Settle's conflicts form a ladder. `--as_suggested` excludes effort and parent, and `--undo`
  // excludes those two and as_suggested as well, so undo can come only with the id and the
  // nickname.
  auto operator()(std::type_identity<Q::Settle>) const {
    return std::array{
        field<&Q::Settle::id>(id_arg(kThreadOrSlugHelp)),
        field<&Q::Settle::effort>(integer(defs::option("effort", kEffortHelp), kInt32)),
        field<&Q::Settle::parent>(defs::option("parent", kParentHelp)),
        field<&Q::Settle::as_suggested>(
            conflicting(defs::flag("as_suggested",
                                   "Use the thread's own suggestion instead of "
                                   "`--effort`/`--parent`"),
                        {"effort", "parent"})),
        field<&Q::Settle::undo>(conflicting(
            defs::flag("undo", "Clear the confirmed effort and the home, keeping every proposal"),
            {"effort", "parent", "as_suggested"})),
        field<&Q::Settle::nickname>(
            nickname("The short display text for the PARENT this settle gives a child to, when "
                     "that parent has none yet. At a terminal one is proposed from its title; "
                     "under `--json`, or with nothing on stdin, it is required here")),
    };
  }
  // Tag states the full tag grammar in its help. Untag's shorter help states none.
  auto operator()(std::type_identity<Q::Tag>) const {
    return tagging_fields("The tag, whole: lowercase, digits, `._:/-`, at most 64 chars");
  }
  auto operator()(std::type_identity<Q::Untag>) const { return tagging_fields("The tag, whole"); }
  auto operator()(std::type_identity<Q::Tags>) const { return defs::no_fields<Q::Tags>(); }
  // Suggest shares settle's effort and parent options, with the same kEffortHelp and kParentHelp
  // text, but none of settle's flags or conflicts.
  auto operator()(std::type_identity<Q::Suggest>) const {
    return std::array{
        field<&Q::Suggest::id>(id_arg(kThreadOrSlugHelp)),
        field<&Q::Suggest::effort>(integer(defs::option("effort", kEffortHelp), kInt32)),
        field<&Q::Suggest::parent>(defs::option("parent", kParentHelp)),
    };
  }
  // The file is a required positional, where `-` means stdin. dry_run and wait are independent
  // flags.
  auto operator()(std::type_identity<Q::Import>) const {
    return std::array{
        field<&Q::Import::file>(
            defs::positional("file", "The JSON file, or `-` for stdin (never implicit)", true)),
        field<&Q::Import::dry_run>(defs::flag(
            "dry_run", "Walk every item and roll back: the same verdicts, nothing kept")),
        field<&Q::Import::wait>(defs::flag("wait", "Poll the ticket until it settles and print "
                                                   "every verdict. Exits 1 when any item failed")),
    };
  }
  // The ticket id comes through id_arg, so it is a required positional named id.
  auto operator()(std::type_identity<Q::ImportStatus>) const {
    return std::array{
        field<&Q::ImportStatus::id>(id_arg("The ticket id (`qi-xxxx`)")),
        field<&Q::ImportStatus::wait>(
            defs::flag("wait", "Poll until the ticket settles. Exits 1 when any item failed")),
    };
  }

  // ws
  auto operator()(std::type_identity<W::Ls>) const { return defs::no_fields<W::Ls>(); }
  // These mirror create's fields but use plain repeated options, so the flags here are
  // `--acceptance` and `--verification`, not `--ac` and `--verify`, and no help here offers stdin.
  // name and goal are required.
  auto operator()(std::type_identity<W::Create>) const {
    return std::array{
        field<&W::Create::name>(required(
            defs::option("name", "What the workstream is called. Its slug derives from this"))),
        field<&W::Create::goal>(required(
            defs::option("goal",
                         "The workstream thread's OWN goal statement, the outcome an agent could "
                         "be handed. Not a horizon; horizons are ranked, not named here"))),
        field<&W::Create::problem>(defs::option(
            "problem", "The problem line \u2014 why this exists (same field `create` takes)")),
        field<&W::Create::description>(defs::option("description", "The longer description")),
        field<&W::Create::acceptance>(repeated(
            defs::option("acceptance", "An acceptance item; repeat the flag for more"))),
        field<&W::Create::verification>(repeated(
            defs::option("verification", "A verification step; repeat the flag for more"))),
        field<&W::Create::nickname>(
            nickname("The short display text every surface names this workstream by, in place "
                     "of its id: at most 24 characters, e.g. \"Stripe Billing\". A workstream "
                     "requires one \u2014 at a terminal it is proposed from the name, and under "
                     "`--json` or with no terminal it must be given here")),
    };
  }
  // The positional is named slug, although its help accepts a thread id too.
  auto operator()(std::type_identity<W::Show>) const {
    return std::array{field<&W::Show::slug>(
        defs::positional("slug", "A workstream's slug, or its thread id", true))};
  }
  // Workstream rank counts places within its own horizon's workstreams, through the same n_arg as
  // thread and horizon rank.
  auto operator()(std::type_identity<W::Rank>) const {
    return std::array{
        field<&W::Rank::id>(id_arg("A workstream's thread id, or its slug")),
        field<&W::Rank::n>(n_arg("The place among that horizon's workstreams, counting from 1")),
    };
  }
  // Rename takes two required positionals: first the workstream, then its new slug.
  auto operator()(std::type_identity<W::Rename>) const {
    return std::array{
        field<&W::Rename::id>(id_arg("A workstream's thread id, or its current slug")),
        field<&W::Rename::slug>(
            defs::positional("slug",
                             "The new slug: lowercase letters, digits, and hyphens, and never "
                             "shaped like a thread id \u2014 the same grammar `ws create` "
                             "enforces",
                             true)),
    };
  }

  // horizon
  auto operator()(std::type_identity<H::Ls>) const { return defs::no_fields<H::Ls>(); }
  // name and outcome are required. The nickname stays optional here, and its help explains when it
  // must be given.
  auto operator()(std::type_identity<H::Create>) const {
    return std::array{
        field<&H::Create::name>(required(defs::option("name", "What the horizon is called"))),
        field<&H::Create::outcome>(required(defs::option(
            "outcome", "One line: what is true while the horizon is being steered toward"))),
        field<&H::Create::nickname>(
            nickname("The short display text every surface names this horizon by, in place of "
                     "its id: at most 24 characters, e.g. \"Tamsy Pro Desktop\". A horizon "
                     "requires one \u2014 at a terminal it is proposed from the name, and under "
                     "`--json` or with no terminal it must be given here")),
    };
  }
  // Every field but the id is optional, so an edit names only what it rewrites.
  auto operator()(std::type_identity<H::Edit>) const {
    return std::array{
        field<&H::Edit::id>(id_arg(kHorizonIdHelp)),
        field<&H::Edit::name>(defs::option("name", "What the horizon is called, rewritten")),
        field<&H::Edit::outcome>(defs::option(
            "outcome", "The one line that is true while it is being steered toward, rewritten")),
        field<&H::Edit::nickname>(
            nickname("The short display text, rewritten: at most 24 characters")),
    };
  }
  // Horizon rank uses the same n_arg as thread rank, counting from 1.
  auto operator()(std::type_identity<H::Rank>) const {
    return std::array{
        field<&H::Rank::id>(id_arg(kHorizonIdHelp)),
        field<&H::Rank::n>(n_arg("The place on the ranked list, counting from 1")),
    };
  }
  // Horizon park requires `--note`, like the top-level park.
  auto operator()(std::type_identity<H::Park>) const {
    return std::array{
        field<&H::Park::id>(id_arg(kHorizonIdHelp)),
        field<&H::Park::note>(required(defs::option("note", kNoteHelp))),
    };
  }
  auto operator()(std::type_identity<H::Unpark>) const {
    return std::array{field<&H::Unpark::id>(id_arg(kHorizonIdHelp))};
  }
  // Path's id is optional, and `--view` is a choice over path_views. No conflict or requirement in
  // these fields ties `--view` to the id; only its help states that rule.
  auto operator()(std::type_identity<H::Path>) const {
    return std::array{
        field<&H::Path::id>(defs::positional(
            "id", std::string(kHorizonIdHelp) + ". Absent, the whole board", false)),
        field<&H::Path::view>(defs::choice(
            defs::option("view",
                         "With an id, which window of its path: `next` is the board card's (the "
                         "next open chunks), `full` is the horizon page's. Required with an id; "
                         "refused without one, since the board has one window"),
            path_views())),
    };
  }
};

/// The group a verb's arguments are tied into, named after its record; the
/// verbs without arguments form none.
template <class Alt>
constexpr std::string_view kRecordGroup = {};
// Each group is named after its record type, so "Create" recurs for Q, W and H, each on a
// different command. Focus, Velocity, Tags, and the Ls verbs of ws and horizon have no
// specialization, so they keep the empty name.
template <> constexpr std::string_view kRecordGroup<Q::Ls> = "Ls";
template <> constexpr std::string_view kRecordGroup<Q::Show> = "Show";
template <> constexpr std::string_view kRecordGroup<Q::Create> = "Create";
template <> constexpr std::string_view kRecordGroup<Q::Edit> = "Edit";
template <> constexpr std::string_view kRecordGroup<Q::Pull> = "Pull";
template <> constexpr std::string_view kRecordGroup<Q::LooseEnds> = "LooseEnds";
template <> constexpr std::string_view kRecordGroup<Q::State> = "State";
template <> constexpr std::string_view kRecordGroup<Q::Relate> = "Relate";
template <> constexpr std::string_view kRecordGroup<Q::Unrelate> = "Unrelate";
template <> constexpr std::string_view kRecordGroup<Q::Rank> = "Rank";
template <> constexpr std::string_view kRecordGroup<Q::Park> = "Park";
template <> constexpr std::string_view kRecordGroup<Q::Unpark> = "Unpark";
template <> constexpr std::string_view kRecordGroup<Q::Check> = "Check";
template <> constexpr std::string_view kRecordGroup<Q::Handoff> = "Handoff";
template <> constexpr std::string_view kRecordGroup<Q::Brief> = "Brief";
template <> constexpr std::string_view kRecordGroup<Q::Plan> = "Plan";
template <> constexpr std::string_view kRecordGroup<Q::Settle> = "Settle";
template <> constexpr std::string_view kRecordGroup<Q::Tag> = "Tag";
template <> constexpr std::string_view kRecordGroup<Q::Untag> = "Untag";
template <> constexpr std::string_view kRecordGroup<Q::Suggest> = "Suggest";
template <> constexpr std::string_view kRecordGroup<Q::Import> = "Import";
template <> constexpr std::string_view kRecordGroup<Q::ImportStatus> = "ImportStatus";
template <> constexpr std::string_view kRecordGroup<W::Create> = "Create";
template <> constexpr std::string_view kRecordGroup<W::Show> = "Show";
template <> constexpr std::string_view kRecordGroup<W::Rank> = "Rank";
template <> constexpr std::string_view kRecordGroup<W::Rename> = "Rename";
template <> constexpr std::string_view kRecordGroup<H::Create> = "Create";
template <> constexpr std::string_view kRecordGroup<H::Edit> = "Edit";
template <> constexpr std::string_view kRecordGroup<H::Rank> = "Rank";
template <> constexpr std::string_view kRecordGroup<H::Park> = "Park";
template <> constexpr std::string_view kRecordGroup<H::Unpark> = "Unpark";
template <> constexpr std::string_view kRecordGroup<H::Path> = "Path";

/// The verb's arguments, tied into the group named after its record.
template <class Alt>
Command with_fields(std::type_identity<Alt> tag, Command c) {
  // Fields{}(tag) picks the overload for Alt, so a record without one fails to compile here.
  c = defs::add_fields(std::move(c), Fields{}(tag));
  // This step is skipped for the empty name, which the primary template gives to the verbs without
  // arguments.
  if (!kRecordGroup<Alt>.empty()) c = with_record_group(std::move(c), kRecordGroup<Alt>);
  return c;
}

// What each verb's command carries beyond its fields: a longer about, a rule
// across its arguments, the verbs of a nested group.
struct AddArgs {
  // Most verbs need only their fields. The non-template overloads below are preferred for the
  // exact types they name.
  template <class Alt>
  Command operator()(std::type_identity<Alt> tag, Command c) const {
    return with_fields(tag, std::move(c));
  }
  // The ws group gets a record group named "Ws", plus its own verbs from kWsVerbs, each built
  // through this same AddArgs.
  Command operator()(std::type_identity<W>, Command c) const {
    return family(with_record_group(std::move(c), "Ws"), kWsVerbs);
  }
  // Horizon works the same way as ws, over kHorizonVerbs with the record group "Horizon".
  Command operator()(std::type_identity<H>, Command c) const {
    return family(with_record_group(std::move(c), "Horizon"), kHorizonVerbs);
  }
  Command operator()(std::type_identity<Q::Relate> t, Command c) const {
    // The long about is set before the fields, so the record group that with_fields adds is built
    // from the finished command.
    c = with_long_about(std::move(c),
                        "An edge changes neither thread's state and there can be several. A "
                        "`blocked_by` edge is what `pull` reads: a thread carrying one whose "
                        "blocker has not finished is skipped, on the path and in a lane alike.");
    return with_fields(t, std::move(c));
  }
  Command operator()(std::type_identity<Q::Unrelate> t, Command c) const {
    // Unrelate gets its own long about, stating that removing an absent edge succeeds.
    c = with_long_about(std::move(c),
                        "Leaves both threads and all other edges unchanged. Repeating the command "
                        "succeeds when the edge is already absent. Both threads must exist.");
    return with_fields(t, std::move(c));
  }
  Command operator()(std::type_identity<Q::Rank> t, Command c) const {
    // Rank's long about explains the positional shift: placing a thread at N moves whatever sat
    // there down one place.
    c = with_long_about(std::move(c),
                        "A rank is a POSITION, not a label: whatever sits at N shifts down, and "
                        "the lane always reads 1..N. Past the end means last. This is the same "
                        "move the ops screen's arrows make, so the two agree by construction.");
    return with_fields(t, std::move(c));
  }
  // The scope group is added after the fields, so the command already carries thread, workstream
  // and horizon when the group names them.
  Command operator()(std::type_identity<Q::Tag> t, Command c) const {
    return with_tag_scope(with_fields(t, std::move(c)));
  }
  Command operator()(std::type_identity<Q::Untag> t, Command c) const {
    // Untag gets the same required scope group as tag.
    return with_tag_scope(with_fields(t, std::move(c)));
  }

  // This builds a nested group, such as ws or horizon, from its verb table, giving each verb its
  // arguments through this AddArgs.
  template <class Verb>
  Command family(Command c, const defs::VerbTable<Verb>& verbs) const {
    // A nested group alone is not a full command; one of its verbs must follow.
    c.subcommand_required = true;
    // The generic lambda receives each row's record type as a tag, so (*this) dispatches to the
    // matching AddArgs overload, the same way augment_subcommands does at the top level.
    defs::for_each_verb(verbs, [&]<class Alt>(std::type_identity<Alt> tag, const VerbDef& def) {
      c.add((*this)(tag, defs::verb(def)));
    });
    return c;
  }
};

// Every verb's record is its fields; the two nested groups read their own.
struct ReadArgs : defs::ReadFields<Fields> {
  using defs::ReadFields<Fields>::operator();
  // ws is read as a record of its own verbs from kWsVerbs, with this ReadArgs reading each verb's
  // fields.
  Result<W> operator()(std::type_identity<W>, const ArgMatches& m) const {
    return defs::read_record<W>(m, kWsVerbs, *this);
  }
  // horizon is read the same way, from kHorizonVerbs.
  Result<H> operator()(std::type_identity<H>, const ArgMatches& m) const {
    return defs::read_record<H>(m, kHorizonVerbs, *this);
  }
};

}  // namespace
}  // namespace quarin_defs

// Each kVerbs row becomes a command through defs::verb and then gets its arguments from AddArgs,
// including the nested ws and horizon groups.
Command QuarinCommand::augment_subcommands(Command cmd) {
  defs::for_each_verb(quarin_defs::kVerbs, [&]<class Alt>(std::type_identity<Alt> tag, const defs::VerbDef& def) {
    cmd.add(quarin_defs::AddArgs{}(tag, defs::verb(def)));
  });
  return cmd;
}

// Reads the matches back with the same kVerbs table, so a verb's command and its record come from
// one row. ReadArgs covers the fields and the two nested groups.
Result<QuarinCommand> QuarinCommand::from_arg_matches(const ArgMatches& m) {
  return defs::read_record<QuarinCommand>(m, quarin_defs::kVerbs, quarin_defs::ReadArgs{});
}

}  // namespace orvel::cli
