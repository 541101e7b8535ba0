// Unit tests of the board's text views and the pieces they share: rows of the
// thread list, the detail and the brief, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "lib/base/json/json.h"
#include "src/quarin/views/record.h"
#include "src/quarin/views/render/common.h"
#include "src/quarin/views/render/detail.h"
#include "src/quarin/views/test/thread_fixture.h"
#include "test/support/json_text.h"

namespace orvel::quarin {

using test_support::json_text;

namespace {

using testing::kEmptyThreadBrief;
using testing::kEmptyThreadDetail;
using testing::kFullThread;
using testing::kFullThreadBrief;
using testing::kFullThreadDetail;

// Wraps row objects into a listing page. total is the item count, found by parsing the items as an
// array so a row's own commas do not miscount. next_cursor is inserted as raw JSON, and the
// default null means no continuation line.
Json page_of(const std::string& items, const std::string& next_cursor = "null") {
  const std::size_t count = json_text("[" + items + "]").size();
  return json_text(R"({"items": [)" + items + R"(], "total": )" + std::to_string(count) +
               R"(, "nextCursor": )" + next_cursor + "}");
}

// The footer of a page on which all n matching threads are shown.
std::string footer(int n) {
  return std::to_string(n) + " shown \u00b7 " + std::to_string(n) + " matching\n";
}

TEST(ThreadList, RowsAreByteExact) {
  struct Case {
    const char* name;
    std::string thread, row;
  };
  // Columns: the id, then a state cell padded to 24 characters. "in flight · implementing" fills
  // it exactly, while "ready" and an empty state are padded, and a longer label overflows. Updated
  // hours round half to even, 2.5 to 2h and 3.5 to 4h. Parked times under 48 hours show hours and
  // from 48 show days. A workstream hides the home, children hide the effort cell, and non-plain
  // integers are dropped. CR, LF and tab each become U+FFFD, so a row cannot break into two.
  const Case cases[] = {
      {"first example row",
       R"({"id": "qt-1a2b", "state": "in_flight", "stage": "implementing", "title": "Fix the importer",
           "workstream": "ingest", "owner": {"kind": "persona", "name": "builder"},
           "effort": {"confirmed": {"value": 3}, "proposed": {"value": 9}}, "updatedHours": 5, "valueRank": 2})",
       "qt-1a2b  in flight \u00b7 implementing  Fix the importer  [ingest]  @builder  effort 3 \u00b7 5h \u00b7 rank 2"},
      {"second example row",
       R"({"id": "qt-77c0", "state": "blocked", "stage": "design", "title": "Draft the schema",
           "effort": {"proposed": {"value": 2}}, "updatedHours": 30,
           "waitingOn": {"kind": "person", "person": {"kind": "user", "name": "ana"}},
           "relations": [{"kind": "blocked_by", "id": "qt-1a2b", "title": "Fix the importer", "state": "in_flight"}]})",
       "qt-77c0  blocked \u00b7 design          Draft the schema  effort 2 proposed \u00b7 30h \u00b7 waiting on user ana"
       " \u00b7 blocked by qt-1a2b  Fix the importer"},
      {"third example row",
       R"({"id": "qt-9f00", "state": "ready", "title": "Tidy the docs", "parent": {"kind": "ktlo"},
           "parked": {"atHours": 60, "note": "after the release"}})",
       "qt-9f00  ready                     Tidy the docs  home ktlo \u00b7 parked 3d ago: after the release"},
      {"a label past 24 characters is written whole",
       R"({"id": "qt-1", "state": "in_flight", "stage": "implementation_review", "title": "T"})",
       "qt-1  in flight \u00b7 implementation review  T"},
      {"hours round half to even (2.5)", R"({"id": "qt-1", "title": "T", "updatedHours": 2.5})",
       "qt-1                            T  2h"},
      {"hours round half to even (3.5)", R"({"id": "qt-1", "title": "T", "updatedHours": 3.5})",
       "qt-1                            T  4h"},
      {"parked 47.4 hours", R"({"id": "qt-1", "title": "T", "parked": {"atHours": 47.4, "note": "n"}})",
       "qt-1                            T  parked 47h ago: n"},
      {"parked 47.6 hours", R"({"id": "qt-1", "title": "T", "parked": {"atHours": 47.6, "note": "n"}})",
       "qt-1                            T  parked 48h ago: n"},
      {"parked 48 hours", R"({"id": "qt-1", "title": "T", "parked": {"atHours": 48, "note": " n "}})",
       "qt-1                            T  parked 2d ago:  n "},
      {"parked null is not parked", R"({"id": "qt-1", "title": "T", "parked": null})",
       "qt-1                            T"},
      {"a workstream thread shows no home",
       R"({"id": "qt-1", "title": "T", "workstream": "ws", "parent": {"kind": "horizon", "id": "qh-1"}})",
       "qt-1                            T  [ws]"},
      {"a null home is no home", R"({"id": "qt-1", "title": "T", "parent": null, "waitingOn": null})",
       "qt-1                            T"},
      {"a thread with children has no effort cell",
       R"({"id": "qt-1", "title": "T", "hasChildren": true, "effort": {"confirmed": {"value": 3}}})",
       "qt-1                            T"},
      {"ranks and efforts must be plain whole numbers",
       R"({"id": "qt-1", "title": "T", "valueRank": 3.0, "effort": {"confirmed": {"value": 1e2}}})",
       "qt-1                            T"},
      {"a negative rank", R"({"id": "qt-1", "title": "T", "valueRank": -2})",
       "qt-1                            T  rank -2"},
      {"closed blockers and the one waited on give no cell",
       R"({"id": "qt-1", "title": "T", "waitingOn": {"id": "qt-2", "title": "Two"},
           "relations": [{"kind": "blocked_by", "id": "qt-2", "title": "Two"},
                         {"kind": "blocked_by", "id": "qt-3", "title": "Three", "state": "shipped"},
                         {"kind": "blocked_by", "id": "qt-4", "title": "Four", "state": "abandoned"},
                         {"kind": "blocks", "id": "qt-5"},
                         {"kind": "blocked_by", "id": "qt-6", "title": "Six"},
                         {"kind": "blocked_by", "id": "qt-7", "title": "Seven", "state": "ready"}]})",
       "qt-1                            T  waiting on qt-2  Two \u00b7 blocked by qt-6  Six \u00b7 blocked by qt-7  Seven"},
      {"a free-text blocker shows its text", R"({"id": "qt-1", "title": "T", "waitingOn": "the vendor"})",
       "qt-1                            T  waiting on the vendor"},
      {"an owner whose name is not a string is left out",
       R"({"id": "qt-1", "title": "T", "owner": {"kind": "user", "name": 7}})",
       "qt-1                            T"},
      {"a line break or tab from the board stays on the row",
       R"({"id": "qt-1", "title": "T\nqt-2  forged", "workstream": "w\ts", "parked": {"atHours": 1, "note": "a\r\nb"}})",
       "qt-1                            T\ufffdqt-2  forged  [w\ufffds]  parked 1h ago: a\ufffd\ufffdb"},
  };
  // Each case is rendered as a one-row page and must equal the row followed by the one-row footer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_TRUE(render_thread_list(out, page_of(c.thread)).ok());
    EXPECT_EQ(out, c.row + "\n" + footer(1));
  }
}

TEST(ThreadList, FooterCountsTheListingAndNamesTheNextCursor) {
  std::string out;
  // An empty page prints "no threads." and still writes the footer.
  ASSERT_TRUE(render_thread_list(out, json_text(R"({"items": [], "total": 0, "nextCursor": null})")).ok());
  EXPECT_EQ(out, "no threads.\n0 shown \u00b7 0 matching\n");

  out.clear();
  // The "matching" count comes from total, not from the items. The cursor is single-quoted for a
  // shell, with its own quote written as '"'"'.
  const Json page = json_text(R"({"items": [{"id": "qt-1", "title": "T"}], "total": 437, "nextCursor": "c'2"})");
  ASSERT_TRUE(render_thread_list(out, page).ok());
  EXPECT_EQ(out,
            "qt-1                            T\n"
            "1 shown \u00b7 437 matching\n"
            "More threads. Keep the same filters; set --cursor 'c'\"'\"'2' (replace any previous cursor).\n");

  // A cursor the parser would take for an option is joined to it; one with
  // a control character is written in escapes the output leaves alone.
  for (const auto& [cursor, set] : {std::pair<std::string, std::string>{R"("-c")", "--cursor='-c'"},
                                    {R"("-\u001b")", "--cursor=$'-\\x1b'"}}) {
    // A cursor starting with '-' is joined to --cursor with '=' in single quotes, and one with an
    // escape character is written in $'...' with \x1b.
    out.clear();
    ASSERT_TRUE(render_thread_list(out, json_text(R"({"items": [], "total": 1, "nextCursor": )" + cursor + "}")).ok());
    EXPECT_EQ(out, "no threads.\n0 shown \u00b7 1 matching\nMore threads. Keep the same filters; set " + set +
                       " (replace any previous cursor).\n");
  }
}

TEST(ThreadList, AFaultyThreadStopsTheListAfterTheRowsBeforeIt) {
  struct Case {
    std::string thread, error;
  };
  // A person blocker needs both a non-empty person.kind and a person.name. parked needs a numeric
  // atHours, so a string "3" or a string parked fails, and a note that is not blank, with the
  // ideographic space U+3000 counting as blank.
  const std::string person = "invalid waitingOn: a person blocker needs person.kind and person.name";
  const std::string hours = "invalid thread row: `parked` has no numeric atHours";
  const std::string note = "invalid thread row: `parked` has no note saying why";
  const Case cases[] = {
      {R"({"waitingOn": {"kind": "person", "person": {"kind": "user"}}})", person},
      {R"({"waitingOn": {"kind": "person", "person": {"kind": "", "name": "ana"}}})", person},
      {R"({"waitingOn": {"kind": "person"}})", person},
      {R"({"parked": {}})", hours},
      {R"({"parked": {"atHours": "3", "note": "n"}})", hours},
      {R"({"parked": "since May"})", hours},
      {R"({"parked": {"atHours": 3}})", note},
      {R"({"parked": {"atHours": 3, "note": " \t\u3000"}})", note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    std::string out;
    // The faulty row sits between two good ones. Rendering stops there: the first row is already
    // written, the third and the footer never are, and the status carries the row's fault.
    const Status s = render_thread_list(out, page_of(R"({"id": "qt-1", "title": "First"},)" + c.thread +
                                                     R"(,{"id": "qt-3", "title": "Third"})"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_EQ(out, "qt-1                            First\n");
  }
}

TEST(ThreadDetail, FullAndEmptyThreads) {
  std::string out;
  // The full record must give the fixture detail exactly; "{}" must give only the lines written
  // whatever the thread holds.
  ASSERT_TRUE(render_thread_detail(out, json_text(kFullThread)).ok());
  EXPECT_EQ(out, kFullThreadDetail);
  out.clear();
  ASSERT_TRUE(render_thread_detail(out, json_text("{}")).ok());
  EXPECT_EQ(out, kEmptyThreadDetail);
}

TEST(ThreadDetail, LinesThatDependOnTheThread) {
  struct Case {
    const char* name;
    std::string thread, expected;
  };
  // For a thread with children the effort line is the Σ of stats.effortTotal, 0 without stats, and
  // a stored effort is shown as retired. The shipment_review stage leads to "next: shipped" unless
  // the state is already shipped. A non-default nextStageSource adds no parenthesis. Only the
  // first suggestion of each kind counts: a first effort without its value hides the later effort
  // 5, while the parent suggestion still shows. The goal keeps its line break, continued under a
  // six-space indent; other one-line fields take U+FFFD.
  const Case cases[] = {
      {"a workstream sums its children and retires its own effort",
       R"({"id": "qt-1", "title": "W", "state": "ready", "hasChildren": true, "stats": {"effortTotal": 13},
           "effort": {"proposed": {"value": 2, "by": {"name": "ana"}}}})",
       "qt-1  W\nready \u00b7 not staged  \u00b7  type \neffort: \u03a313\n"
       "stored effort: proposed 2 by ana (retired)\ngoal: \n"},
      {"a workstream without a stored effort",
       R"({"id": "qt-1", "title": "W", "state": "ready", "hasChildren": true, "effort": {}})",
       "qt-1  W\nready \u00b7 not staged  \u00b7  type \neffort: \u03a30\ngoal: \n"},
      {"shipment review moves to shipped",
       R"({"state": "in_flight", "stage": "shipment_review", "nickname": ""})",
       "  \nin flight \u00b7 shipment review  \u00b7  type \nnext: shipped\ngoal: \n"},
      {"a shipped thread has no next stage", R"({"state": "shipped", "stage": "shipment_review"})",
       "  \nshipped \u00b7 shipment review  \u00b7  type \ngoal: \n"},
      {"a next stage the board did not default",
       R"({"state": "ready", "nextStage": "plan_review", "nextStageSource": "user"})",
       "  \nready \u00b7 not staged  \u00b7  type \nnext: plan review\ngoal: \n"},
      {"a null member is an absent one",
       R"({"parent": null, "origin": null, "effort": null, "waitingOn": null})",
       "  \n \u00b7 not staged  \u00b7  type \ngoal: \n"},
      {"ranks in other forms are not shown", R"({"valueRank": 3.0, "horizonRank": 1e2})",
       "  \n \u00b7 not staged  \u00b7  type \ngoal: \n"},
      {"a first suggestion without its value hides the later ones",
       R"({"suggestions": [{"kind": "effort"}, {"kind": "effort", "effort": 5}, {"kind": "parent", "parent": {}}]})",
       "  \n \u00b7 not staged  \u00b7  type \nsuggested: parent \ngoal: \n"},
      {"one-line fields keep a line break from the board on their line, the goal keeps its own",
       R"({"id": "qt-1", "title": "T\nqt-2  forged", "type": "u\tnit", "workstream": "w\rs", "branch": "b\nc",
           "goal": "g\nh", "acceptance": [{"label": "a\nb"}]})",
       "qt-1  T\ufffdqt-2  forged\n \u00b7 not staged  \u00b7  type u\ufffdnit\nworkstream w\ufffds\nbranch: b\ufffdc\n"
       "goal: g\n      h\n\nacceptance:\n  1. [ ] a\ufffdb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_TRUE(render_thread_detail(out, json_text(c.thread)).ok());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ThreadBrief, FullAndEmptyThreads) {
  std::string out;
  // The brief of the full record and of "{}" must match the fixture texts exactly.
  ASSERT_TRUE(render_thread_brief(out, json_text(kFullThread)).ok());
  EXPECT_EQ(out, kFullThreadBrief);
  out.clear();
  ASSERT_TRUE(render_thread_brief(out, json_text("{}")).ok());
  EXPECT_EQ(out, kEmptyThreadBrief);
}

TEST(ThreadBrief, StopsAtABrokenPersonBlockerAfterTheLinesBeforeIt) {
  std::string out;
  // The brief writes its title with the id in parentheses, then its state line, before it reaches
  // waitingOn. The broken person blocker then stops it, leaving those lines in out.
  const Status s = render_thread_brief(
      out, json_text(R"({"id": "qt-1", "title": "T", "state": "blocked", "waitingOn": {"kind": "person"}})"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "invalid waitingOn: a person blocker needs person.kind and person.name");
  EXPECT_EQ(out, "# T (qt-1)\n\nstate: blocked \u00b7 not staged\n");
}

TEST(TextPieces, IdentitiesAndHomes) {
  struct Case {
    std::string value;
    std::optional<std::string> identity;
    std::string home;
  };
  // identity_label gives "kind name", or the bare name when kind is empty, and nullopt when the
  // name is empty, missing or the value is not an object. home_label joins kind and id with a
  // space and ignores the name, so an id alone gives " qh-1", a kind alone gives "user", and a
  // string gives "".
  const Case cases[] = {
      {R"({"kind": "persona", "name": "builder", "id": "qh-1"})", "persona builder", "persona qh-1"},
      {R"({"kind": "", "name": "ana"})", "ana", ""},
      {R"({"kind": "user", "name": ""})", std::nullopt, "user"},
      {R"({"kind": "ktlo", "id": ""})", std::nullopt, "ktlo"},
      {R"({"id": "qh-1"})", std::nullopt, " qh-1"},
      {R"("ana")", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(identity_label(json_text(c.value)), c.identity);
    EXPECT_EQ(home_label(json_text(c.value)), c.home);
  }
}

TEST(TextPieces, WorkstreamStanding) {
  struct Case {
    std::string standing, text;
  };
  // A next standing without a thread still writes its separators. A waiting standing on a thread
  // id shows the id and drops the why, while free-text waiting shows the why. Non-string owners
  // are skipped, and a non-array owners reads "unclaimed". Unknown kinds, a numeric kind, a
  // non-object and a null pointer all read "unknown".
  const Case cases[] = {
      {R"({"kind": "next", "thread": {"id": "qt-1", "title": "T"}})", "next: qt-1  T"},
      {R"({"kind": "next"})", "next:   "},
      {R"({"kind": "waiting", "on": {"id": "qt-2"}, "why": "w"})", "waiting on qt-2  "},
      {R"({"kind": "waiting", "on": "vendor", "why": "legal"})", "waiting: legal"},
      {R"({"kind": "waiting", "why": ""})", "waiting"},
      {R"({"kind": "in_flight", "owners": ["ana", 3, "bo"]})", "in flight: ana, bo"},
      {R"({"kind": "in_flight", "owners": "ana"})", "in flight, unclaimed"},
      {R"({"kind": "paused"})", "unknown"},
      {R"({"kind": 1})", "unknown"},
      {R"([])", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standing);
    const Json standing = json_text(c.standing);
    EXPECT_EQ(standing_text(&standing), c.text);
  }
  EXPECT_EQ(standing_text(nullptr), "unknown");
}

TEST(TextPieces, StripFraction) {
  // Only the first '.' and the digits right after it are removed: "1.2.3" keeps ".3", "12.50%"
  // becomes "12%", and a '.' with no digits after it still goes.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-02T03:04:05.678Z", "2026-01-02T03:04:05Z"},
      {"12.50%", "12%"},
      {"3 days", "3 days"},
      {"1.2.3", "1.3"},
      {"v.", "v"},
      {".5h", "h"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_fraction(in), out) << in;
}

TEST(ThreadRecord, IntegersAreWholeNumbersWrittenPlainly) {
  // integer_of accepts only plain integer literals within int64, so INT64_MIN and INT64_MAX pass
  // and one past INT64_MAX does not. 3.0, 1e2 and -0 are refused as not plainly written, and
  // strings and booleans are refused as not numbers.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"3", 3},
      {"-2", -2},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"3.0", std::nullopt},
      {"1e2", std::nullopt},
      {"-0", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(integer_of(json_text(text)), value) << text;
}

}  // namespace
}  // namespace orvel::quarin
