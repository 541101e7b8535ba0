// The `quarin` command line read into the records the board runner takes, and
// the help and completion it shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "src/cli/completion/run_completion.h"
#include "src/quarin/command.h"
#include "test/support/cli_test_util.h"

namespace orvel::cli {
namespace {

using testing::argv_of;
using testing::cli_of;
using testing::exit_of;
using testing::parse_line;
using testing::parse_words;

using H = HorizonCommand;
using Q = QuarinCommand;
using W = WsCommand;

QuarinCommand quarin(Q::Verb verb) { return QuarinCommand{std::move(verb)}; }
QuarinCommand ws(W::Verb verb) { return quarin(W{std::move(verb)}); }
QuarinCommand horizon(H::Verb verb) { return quarin(H{std::move(verb)}); }

/// The words of `line` with `extra` appended, for values a blank-split line
/// cannot carry (the empty text).
std::vector<std::string> words(const std::string& line, std::vector<std::string> extra = {}) {
  std::vector<std::string> out = argv_of(line);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

QuarinCommand parsed(const std::vector<std::string>& argv) {
  Cli cli = cli_of(parse_words(argv));
  if (auto* q = std::get_if<QuarinCommand>(&cli.command)) return std::move(*q);
  ADD_FAILURE() << "not a quarin command";
  return quarin(Q::Tags{});
}

TEST(QuarinRecords, AcceptedLinesBecomeTheirRecords) {
  struct Case {
    std::vector<std::string> argv;
    QuarinCommand expected;
  };
  const Case cases[] = {
      {words("quarin ls"), quarin(Q::Ls{})},
      {words("quarin ls --state ready --tag infra --tag cli --limit 20"),
       quarin(Q::Ls{.state = "ready", .tag = {"infra", "cli"}, .limit = 20})},
      {words("quarin ls --limit +20"), quarin(Q::Ls{.limit = 20})},
      // Decimal only: a leading zero never reads as octal.
      {words("quarin ls --limit 010"), quarin(Q::Ls{.limit = 10})},
      {words("quarin ls --limit 200 --cursor c2"), quarin(Q::Ls{.limit = 200, .cursor = "c2"})},
      {words("quarin ls --tag a --tag b --tag", {""}), quarin(Q::Ls{.tag = {"a", "b", ""}})},
      {words("quarin ls --type unit --q x --stage s --lane l --workstream w --owner o "
             "--mine --unsettled --since yesterday"),
       quarin(Q::Ls{.stage = "s", .thread_type = "unit", .lane = "l", .workstream = "w",
                    .owner = "o", .q = "x", .mine = true, .unsettled = true,
                    .since = "yesterday"})},
      {words("quarin ls --waiting-on-me --limit 5 --cursor c"),
       quarin(Q::Ls{.waiting_on_me = true, .limit = 5, .cursor = "c"})},
      {words("quarin ls --all"), quarin(Q::Ls{.all = true})},
      // A positional that spells a verb's name is still a value.
      {words("quarin show tags"), quarin(Q::Show{"tags"})},

      {words("quarin create --title t --goal g"), quarin(Q::Create{.title = "t", .goal = "g"})},
      {words("quarin create --title - --goal - --ac x --ac", {"", "--ac", "z"}),
       quarin(Q::Create{.title = "-", .goal = "-", .acceptance = {"x", "", "z"}})},
      {words("quarin create --goal g --title t --problem p --description d --verify v1 --verify "
             "v2 --from f --propose-effort 9 --propose-parent ktlo --next design --nickname n"),
       quarin(Q::Create{.title = "t", .problem = "p", .goal = "g", .description = "d",
                        .verification = {"v1", "v2"}, .from = "f", .propose_effort = 9,
                        .propose_parent = "ktlo", .next = "design", .nickname = "n"})},
      {words("quarin create --title t --goal g --propose-effort=-1"),
       quarin(Q::Create{.title = "t", .goal = "g", .propose_effort = -1})},

      {words("quarin edit T1"), quarin(Q::Edit{.id = "T1"})},
      {words("quarin edit T1 --ac", {""}),
       quarin(Q::Edit{.id = "T1", .acceptance = std::vector<std::string>{""}})},
      {words("quarin edit T1 --title t --verify a --verify b"),
       quarin(Q::Edit{.id = "T1", .title = "t",
                      .verification = std::vector<std::string>{"a", "b"}})},

      {words("quarin pull"), quarin(Q::Pull{})},
      {words("quarin pull ws-1 --from other --ahead 4294967295"),
       quarin(Q::Pull{"ws-1", "other", 4294967295u})},
      {words("quarin focus --json"), quarin(Q::Focus{})},
      {words("quarin velocity"), quarin(Q::Velocity{})},
      {words("quarin loose-ends --kind orphaned --limit 10"),
       quarin(Q::LooseEnds{LooseEndsKind::kOrphaned, 10, std::nullopt})},
      // `--cursor` with `all` is the runner's to refuse.
      {words("quarin loose-ends --kind all --limit 200 --cursor c"),
       quarin(Q::LooseEnds{LooseEndsKind::kAll, 200, "c"})},

      {words("quarin state T1 whatever --stage s --next n --waiting-on user:x --note="),
       quarin(Q::State{"T1", "whatever", "s", "n", "user:x", ""})},
      {words("quarin relate x blocked-by y"),
       quarin(Q::Relate{{"x", RelationKind::kBlockedBy, "y"}})},
      {words("quarin relate x blocked_by y"),
       quarin(Q::Relate{{"x", RelationKind::kBlockedBy, "y"}})},
      {words("quarin relate x duplicate y"),
       quarin(Q::Relate{{"x", RelationKind::kDuplicates, "y"}})},
      {words("quarin unrelate x relates-to y"),
       quarin(Q::Unrelate{{"x", RelationKind::kRelatesTo, "y"}})},
      {words("quarin rank x +3"), quarin(Q::Rank{"x", 3})},
      {words("quarin rank x 0"), quarin(Q::Rank{"x", 0})},
      {words("quarin rank x -- -1"), quarin(Q::Rank{"x", -1})},
      {words("quarin park --note", {"", "x"}), quarin(Q::Park{"x", ""})},
      {words("quarin unpark qh-1"), quarin(Q::Unpark{"qh-1"})},
      {words("quarin check x +3"), quarin(Q::Check{"x", 3, false})},
      {words("quarin check --undo x 18446744073709551615"),
       quarin(Q::Check{"x", std::numeric_limits<std::uint64_t>::max(), true})},

      {words("quarin handoff x --capsule -"), quarin(Q::Handoff{"x", "-", {}, {}})},
      {words("quarin handoff x --capsule=-x --to user:a --next shipping"),
       quarin(Q::Handoff{"x", "-x", "user:a", "shipping"})},
      {words("quarin brief x"), quarin(Q::Brief{"x"})},
      // The modes are the plan handler's to choose among.
      {words("quarin plan x --show --confirm"), quarin(Q::Plan{"x", {}, true, true, {}})},
      {words("quarin plan x --plan file.json --nickname n"),
       quarin(Q::Plan{"x", "file.json", false, false, "n"})},
      {words("quarin settle x"), quarin(Q::Settle{.id = "x"})},
      {words("quarin settle x --undo --nickname n"),
       quarin(Q::Settle{.id = "x", .undo = true, .nickname = "n"})},
      {words("quarin settle x --as-suggested --nickname n"),
       quarin(Q::Settle{.id = "x", .as_suggested = true, .nickname = "n"})},
      {words("quarin settle x --effort=-2 --parent horizon:h"),
       quarin(Q::Settle{.id = "x", .effort = -2, .parent = "horizon:h"})},
      {words("quarin tag --name t --thread -"), quarin(Q::Tag{{"t", {"-"}, {}, {}}})},
      {words("quarin tag --thread b --name T --thread - --thread a"),
       quarin(Q::Tag{{"T", {"b", "-", "a"}, {}, {}}})},
      {words("quarin untag --name t --workstream w"), quarin(Q::Untag{{"t", {}, "w", {}}})},
      {words("quarin untag --horizon h --name t"), quarin(Q::Untag{{"t", {}, {}, "h"}})},
      {words("quarin tags"), quarin(Q::Tags{})},
      {words("quarin suggest x --effort 0"), quarin(Q::Suggest{"x", 0, {}})},
      {words("quarin import - --dry-run --wait"), quarin(Q::Import{"-", true, true})},
      {words("quarin import-status qi-1"), quarin(Q::ImportStatus{"qi-1", false})},

      {words("quarin ws ls"), ws(W::Ls{})},
      {words("quarin ws create --name n --goal g"), ws(W::Create{.name = "n", .goal = "g"})},
      {words("quarin ws create --name n --goal g --description - --acceptance a,b "
             "--acceptance c --verification v --problem p --nickname k"),
       ws(W::Create{"n", "g", "p", "-", {"a,b", "c"}, {"v"}, "k"})},
      {words("quarin ws show ls"), ws(W::Show{"ls"})},
      {words("quarin ws rank w 2147483647"), ws(W::Rank{"w", 2147483647})},
      {words("quarin ws rank w -- -2147483648"), ws(W::Rank{"w", -2147483647 - 1})},
      {words("quarin ws rename w Not_A_Slug"), ws(W::Rename{"w", "Not_A_Slug"})},

      {words("quarin horizon ls"), horizon(H::Ls{})},
      {words("quarin horizon create --name n --outcome o"), horizon(H::Create{"n", "o", {}})},
      {words("quarin horizon edit qh-1"), horizon(H::Edit{"qh-1", {}, {}, {}})},
      {words("quarin horizon rank qh-1 0"), horizon(H::Rank{"qh-1", 0})},
      {words("quarin horizon park qh-1 --note why"), horizon(H::Park{"qh-1", "why"})},
      {words("quarin horizon unpark qh-1"), horizon(H::Unpark{"qh-1"})},
      // Which pairings of id and view make sense is the runner's rule.
      {words("quarin horizon path"), horizon(H::Path{})},
      {words("quarin horizon path q"), horizon(H::Path{"q", {}})},
      {words("quarin horizon path --view next"), horizon(H::Path{{}, "next"})},
      {words("quarin horizon path q --view full"), horizon(H::Path{"q", "full"})},
  };
  for (const Case& c : cases) {
    std::string line;
    for (std::size_t i = 1; i < c.argv.size(); ++i) line += " [" + c.argv[i] + "]";
    SCOPED_TRACE(line);
    const QuarinCommand got = parsed(c.argv);
    EXPECT_EQ(got, c.expected) << debug_string(got) << "\nexpected " << debug_string(c.expected);
  }
}

TEST(QuarinRecords, DebugRenderingNamesEveryFieldInOrder) {
  EXPECT_EQ(debug_string(quarin(Q::Edit{.id = "T\"1",
                                        .goal = "g",
                                        .acceptance = std::vector<std::string>{"", "b"}})),
            "Edit { id: \"T\\\"1\", title: absent, goal: present(\"g\"), problem: absent, "
            "description: absent, acceptance: present([\"\", \"b\"]), verification: absent, "
            "nickname: absent }");
  EXPECT_EQ(debug_string(quarin(Q::Relate{{"x", RelationKind::kBlockedBy, "y"}})),
            "Relate { id: \"x\", kind: BlockedBy, other: \"y\" }");
  EXPECT_EQ(debug_string(quarin(Q::Tags{})), "Tags");
  EXPECT_EQ(debug_string(horizon(H::Path{"q", {}})),
            "Horizon { command: Path { id: present(\"q\"), view: absent } }");
  EXPECT_EQ(debug_string(ws(W::Rank{"w", -3})), "Ws { command: Rank { id: \"w\", n: -3 } }");
  EXPECT_EQ(debug_string(quarin(Q::LooseEnds{LooseEndsKind::kAll, 7, {}})),
            "LooseEnds { kind: All, limit: 7, cursor: absent }");
}

// ---- help --------------------------------------------------------------------

std::string brief_help(const std::string& path) { return exit_of(parse_line(path + " -h")).text; }
std::string full_help(const std::string& path) {
  return exit_of(parse_line(path + " --help")).text;
}

/// The names a help page lists under "Commands:", in order.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> out;
  std::istringstream in(help);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Commands:") {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside && line.starts_with("  ")) {
      out.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return out;
}

TEST(QuarinHelp, GroupsListTheirVerbsInOrder) {
  EXPECT_EQ(listed_commands(brief_help("quarin")),
            (std::vector<std::string>{"ls",     "show",     "create",   "edit",    "pull",
                                      "focus",  "velocity", "loose-ends", "ws",    "horizon",
                                      "state",  "relate",   "unrelate", "rank",    "park",
                                      "unpark", "check",    "handoff",  "brief",   "plan",
                                      "settle", "tag",      "untag",    "tags",    "suggest",
                                      "import", "import-status", "help"}));
  EXPECT_EQ(listed_commands(brief_help("quarin ws")),
            (std::vector<std::string>{"ls", "create", "show", "rank", "rename", "help"}));
  EXPECT_EQ(listed_commands(brief_help("quarin horizon")),
            (std::vector<std::string>{"ls", "create", "edit", "rank", "park", "unpark", "path",
                                      "help"}));
}

/// The text the short help of `path` shows for `entry` (a verb's name, or an
/// argument as help writes it): beside it, or on the line below.
std::string entry_text(const std::string& help, const std::string& entry) {
  std::size_t usage_end = help.find('\n', help.find("Usage: "));
  std::size_t at = help.find("\n  " + entry, usage_end);
  if (at == std::string::npos) return "<not listed>";
  at += 3 + entry.size();
  std::size_t end = help.find('\n', at);
  std::string text = help.substr(at, end - at);
  if (text.find_first_not_of(' ') == std::string::npos) {
    std::size_t next = help.find('\n', end + 1);
    text = help.substr(end + 1, next - end - 1);
  }
  return text.substr(text.find_first_not_of(' '));
}

// Every about and argument help, exactly as the short help shows it; only
// the parser's own "[default: …]" or "[possible values: …]" may follow.
TEST(QuarinHelp, AboutsAndArgumentHelpsAppearExactly) {
  struct Case {
    const char* path;
    const char* entry;
    const char* text;
  };
  const Case cases[] = {
      {"quarin", "ls",
       "List up to 50 threads; use --all for every match. Queue order is stalest first. A ktlo or "
       "papercut filter reads that lane by value rank instead, and `--unsettled` reads oldest "
       "first"},
      {"quarin", "ws",
       "Workstreams: threads scored 4 or 5. They must be decomposed, and other threads collect "
       "under them"},
      {"quarin", "horizon",
       "Horizons: the small ranked list a workstream hangs off. Rank orders and never parks. Rank "
       "1 is the primary horizon, 2 the other horizon, 3 and down the fence. Only `park` parks"},
      {"quarin", "brief",
       "Emit the agent-ready brief: goal, description, acceptance, verification, and the newest "
       "capsule, as markdown"},
      {"quarin", "plan",
       "Decompose a workstream: write its plan, show the tree, or confirm every effort proposed "
       "in it. Exactly one of `--plan -`, `--show`, or `--confirm`"},
      {"quarin", "import",
       "Bulk-import threads from JSON: `{\"items\":[{\"ref\":...,\"title\":..., "
       "\"goal\":...}]}`, at most 5 MiB. Answers at once with a ticket; the service walks the "
       "items and reports per ref: imported, failed with a reason, or skipped when that ref was "
       "imported before. A ref may name another item's `parent` or a relation's other end"},
      {"quarin", "import-status", "Read an import ticket's verdicts"},
      {"quarin ws", "ls",
       "List workstreams: the one that shipped least this week first, then the one with the most "
       "work left. Nothing here is a horizon; a workstream's own place on a horizon is `ws rank`"},
      {"quarin ws", "rename",
       "Set a workstream's slug. A workstream reached structurally (by gaining children, rather "
       "than through `ws create`) has none, and shows its bare id everywhere until this names it"},
      {"quarin horizon", "path",
       "The horizons board as the web reads it: every ranked horizon with its figures and the "
       "next open chunks of its path, from `GET /api/quarin/horizons/path-preview`. Given an id, "
       "that one horizon's reading from `GET /api/quarin/horizons/:id/path-preview`, which also "
       "serves a horizon already cleared from the board. Read-only. With `--json` it prints the "
       "payload byte-for-byte, which is how Storybook's board snapshots are captured"},
      {"quarin ls", "    --stage <STAGE>",
       "Filter by stage on the ladder: design|design_review|planning| plan_review|implementing|"
       "implementation_review|shipping| shipment_review. A thread nobody has staged matches "
       "none"},
      {"quarin ls", "    --waiting-on-me",
       "Only blocked threads waiting on you, parked ones included. Takes no other filter"},
      {"quarin ls", "    --limit <LIMIT>", "Maximum threads to return (1..200; default 50)"},
      {"quarin ls", "    --all", "Fetch every match. Conflicts with --limit and --cursor"},
      {"quarin ls", "    --type <THREAD_TYPE>",
       "Filter by the stored type column: unit|ktlo|papercut. That column is what a thread was "
       "CAPTURED as and it never moves, so a thread since settled under a horizon still matches "
       "its old type. For the threads currently homeless in a lane, use `--lane`"},
      {"quarin create", "    --goal <GOAL>",
       "The one-or-two-sentence outcome statement, the prompt you could hand an agent. Pass `-` "
       "to read it from stdin (never implicit)"},
      {"quarin create", "    --ac <ACCEPTANCE>",
       "One acceptance criterion: what must be true. Repeat for each"},
      {"quarin create", "    --verify <VERIFICATION>",
       "One verification step: how you will prove it. Repeat for each"},
      {"quarin create", "    --nickname <NICKNAME>",
       "Short display text a surface shows in place of the thread's id: at most 24 characters, "
       "e.g. \"Stripe Billing\". Optional on a leaf thread; a horizon and a thread with children "
       "each require one"},
      {"quarin edit", "    --ac <ACCEPTANCE>",
       "One acceptance criterion; repeat for each. The whole list is REPLACED. A check mark "
       "survives only where an item's text is unchanged. `--ac \"\"` empties the list"},
      {"quarin pull", "[id]",
       "A workstream id or slug \u2014 same target `--from` takes for a workstream. Written so "
       "the page can print `orvel quarin pull <id> --ahead <n>`. Mutually exclusive with "
       "`--from`"},
      {"quarin pull", "    --ahead <AHEAD>",
       "How many later phases to search when the deciding step has nothing ready (blocked, in "
       "flight, or waiting on decompose). Default 0 \u2014 the walk never leaves the deciding "
       "step. Rejected when negative [default: 0]"},
      {"quarin state", "<STATE>", "ready|in_flight|blocked|shipped|abandoned"},
      {"quarin state", "    --stage <STAGE>",
       "Where on the ladder the work is: design|design_review|planning| plan_review|"
       "implementing|implementation_review|shipping| shipment_review. With `in_flight` and "
       "nothing named, the thread keeps its stage, or enters the ladder where its next stage "
       "says"},
      {"quarin relate", "<KIND>", "blocked_by|blocks|duplicates|relates_to"},
      {"quarin unrelate", "<OTHER>", "The thread on the other end of the edge"},
      {"quarin check", "<N>", "The acceptance item's number, counting from 1"},
      {"quarin settle", "    --as-suggested",
       "Use the thread's own suggestion instead of `--effort`/`--parent`"},
      {"quarin settle", "    --parent <PARENT>",
       "A home: `horizon:<id>`, a thread id (a workstream is a thread), or one of the two "
       "homeless lanes, `ktlo` or `papercut`"},
      {"quarin tag", "    --name <NAME>",
       "The tag, whole: lowercase, digits, `._:/-`, at most 64 chars"},
      {"quarin tag", "    --thread <THREAD>",
       "A thread id; repeat for several. `--thread -` reads ids from stdin, one per line (never "
       "implicit)"},
      {"quarin untag", "    --name <NAME>", "The tag, whole"},
      {"quarin import", "    --dry-run",
       "Walk every item and roll back: the same verdicts, nothing kept"},
      {"quarin import-status", "<ID>", "The ticket id (`qi-xxxx`)"},
      {"quarin ws create", "    --nickname <NICKNAME>",
       "The short display text every surface names this workstream by, in place of its id: at "
       "most 24 characters, e.g. \"Stripe Billing\". A workstream requires one \u2014 at a "
       "terminal it is proposed from the name, and under `--json` or with no terminal it must be "
       "given here"},
      {"quarin ws rank", "<N>", "The place among that horizon's workstreams, counting from 1"},
      {"quarin horizon create", "    --nickname <NICKNAME>",
       "The short display text every surface names this horizon by, in place of its id: at most "
       "24 characters, e.g. \"Tamsy Pro Desktop\". A horizon requires one \u2014 at a terminal "
       "it is proposed from the name, and under `--json` or with no terminal it must be given "
       "here"},
      {"quarin horizon path", "[ID]",
       "A horizon's id, as `horizon ls` prints it. Absent, the whole board"},
      {"quarin horizon path", "    --view <VIEW>",
       "With an id, which window of its path: `next` is the board card's (the next open "
       "chunks), `full` is the horizon page's. Required with an id; refused without one, since "
       "the board has one window [possible values: next, full]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.entry);
    const std::string help = brief_help(c.path);
    const std::string text = entry_text(help, c.entry);
    EXPECT_TRUE(text == c.text || text.starts_with(std::string(c.text) + " [")) << help;
  }
}

// A long about or long help shows only in the full help, as a second
// paragraph after the short text made a sentence.
TEST(QuarinHelp, LongTextsShowOnlyInTheFullHelp) {
  struct Case {
    const char* path;
    const char* arg;  // empty: the command's own about
    const char* brief;
    const char* more;
  };
  const Case cases[] = {
      {"quarin relate", "", "Record one edge between two threads: `relate <id> blocked_by <other>`",
       "An edge changes neither thread's state and there can be several. A `blocked_by` edge is "
       "what `pull` reads: a thread carrying one whose blocker has not finished is skipped, on "
       "the path and in a lane alike."},
      {"quarin unrelate", "", "Remove one directed edge: `unrelate <id> blocked_by <other>`",
       "Leaves both threads and all other edges unchanged. Repeating the command succeeds when "
       "the edge is already absent. Both threads must exist."},
      {"quarin rank", "", "Move a homeless thread to place N in its lane (ktlo or papercut)",
       "A rank is a POSITION, not a label: whatever sits at N shifts down, and the lane always "
       "reads 1..N. Past the end means last. This is the same move the ops screen's arrows make, "
       "so the two agree by construction."},
      {"quarin handoff", "--capsule <CAPSULE>",
       "The capsule. Pass `-` to read it from stdin (never implicit); any other value IS the "
       "capsule",
       "Structured markdown: the first line is the headline, then optional `## done` / `## next` "
       "/ `## watch out` bullet sections. Everything else is the body: wrapped lines join into "
       "one paragraph, a blank line starts the next."},
      {"quarin plan", "--plan <PLAN>", "Write the plan from stdin JSON. Pass `-` (never implicit)",
       "`{\"milestones\":[{\"name\":...,\"steps\":[[thread,...],...]}]}`. A milestone holds "
       "ordered steps, a step holds threads that run together. A NEW thread carries `create`'s "
       "shape: `title`, `problem`, `goal`, `proposeEffort` (1-5), optional `description`, "
       "`acceptance`, `verification`. One with no proposed effort is refused, since `--confirm` "
       "would have nothing to confirm. An EXISTING thread carries `threadId` alone, plus an "
       "optional `proposeEffort`, and is re-homed here. No other key is accepted, and one id may "
       "appear once."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.arg);
    const std::string brief = brief_help(c.path);
    const std::string full = full_help(c.path);
    EXPECT_EQ(brief.find(c.more), std::string::npos) << brief;
    const std::string both = std::string(c.brief) + ".\n\n";
    if (*c.arg) {
      const std::string indent = "          ";
      EXPECT_NE(brief.find(c.brief), std::string::npos) << brief;
      EXPECT_NE(full.find(std::string(c.arg) + "\n" + indent + both + indent + c.more + "\n"),
                std::string::npos)
          << full;
    } else {
      EXPECT_EQ(brief.rfind(std::string(c.brief) + "\n\nUsage: ", 0), 0u) << brief;
      EXPECT_EQ(full.rfind(both + c.more + "\n\nUsage: ", 0), 0u) << full;
    }
  }
}

TEST(QuarinHelp, KindsAreListedWithTheirHelpInTheFullHelpOnly) {
  const std::string kinds[][2] = {
      {"complexity", "Threads with no effort yet"},
      {"home", "Threads scored but with no home yet"},
      {"decompose", "Workstreams waiting on a plan"},
      {"plan", "Plans waiting on a confirmation"},
      {"unplanned", "Threads on a horizon that sit outside every workstream"},
      {"orphaned", "Threads a plan does not place"},
      {"all", "Every kind above, in that order"},
  };
  const std::string full = full_help("quarin loose-ends");
  std::size_t at = 0;
  for (const auto& k : kinds) {
    at = full.find("- " + k[0] + ":", at);
    ASSERT_NE(at, std::string::npos) << k[0] << "\n" << full;
    const std::size_t end = full.find('\n', at);
    const std::string line = full.substr(at, end - at);
    EXPECT_TRUE(line.ends_with(" " + k[1])) << line;
  }
  EXPECT_NE(brief_help("quarin loose-ends")
                .find("[possible values: complexity, home, decompose, plan, unplanned, orphaned, "
                      "all]"),
            std::string::npos);
  // Aliases are accepted, never shown.
  for (const std::string& help : {brief_help("quarin relate"), full_help("quarin relate")}) {
    EXPECT_EQ(help.find("blocked-by"), std::string::npos) << help;
    EXPECT_EQ(help.find("relates-to"), std::string::npos) << help;
    EXPECT_EQ(help.find("duplicate,"), std::string::npos) << help;
  }
}

TEST(QuarinCompletion, ScriptsOfferTheNewOptions) {
  Command root = build_root_command();
  build(root);
  for (Shell shell : {Shell::kBash, Shell::kZsh, Shell::kFish, Shell::kElvish, Shell::kPowershell}) {
    std::ostringstream out;
    run_completion(shell, root, "orvel", out);
    const std::string script = out.str();
    SCOPED_TRACE(value_name(shell));
    for (const char* word : {"waiting-on-me", "propose-effort", "as-suggested", "dry-run",
                             "import-status", "loose-ends"}) {
      EXPECT_NE(script.find(word), std::string::npos) << word;
    }
  }
}

}  // namespace
}  // namespace orvel::cli
