// Unit tests of the loose-ends sections: their lines byte for byte, and the
// reply checks that stop a section at the first fault with its own text.

#include <gtest/gtest.h>

#include <string>

#include "lib/base/json/json.h"
#include "src/quarin/views/render/loose_ends.h"
#include "test/support/json_text.h"

namespace orvel::quarin {

using test_support::json_text;

namespace {

// A null suggestion shows "-" for both fields. A parent of kind "none" shows its lane, and a
// workstream parent shows its id. "3 of 9" is the items shown against `total`, and the more line
// repeats the printer's limit and the reply's cursor.
TEST(LooseEnds, ADecisionPageListsItsItemsCountAndNextPage) {
  const Json reply = json_text(R"({"plan": {"items": [
      {"id": "qt-1", "title": "Parse", "suggested": null},
      {"id": "qt-2", "title": "Split", "suggested": {"complexity": {"value": 3},
                                                     "parent": {"value": {"kind": "none", "lane": "ktlo"}}}},
      {"id": "qt-3", "title": "Load", "suggested": {"parent": {"value": {"kind": "workstream", "id": "ws-a"}}}}],
    "total": 9, "nextCursor": "c2"}})");
  std::string out;
  LooseEndsPrinter printer{out, 5};
  // The true flag is the one that makes an empty section print its header and empty-text line, as
  // the next test shows.
  ASSERT_TRUE(render_loose_ends(printer, DecisionKind::kPlan, reply, true).ok());
  EXPECT_EQ(out,
            "plans to confirm\n"
            "  qt-1  Parse  (effort -, parent -)\n"
            "  qt-2  Split  (effort 3, parent ktlo)\n"
            "  qt-3  Load  (effort -, parent ws-a)\n"
            "  3 of 9\n"
            "  more: orvel quarin loose-ends --kind plan --limit 5 --cursor c2\n");
}

TEST(LooseEnds, TheMoreLineQuotesACursorThatIsNotPlain) {
  struct Case {
    const char* cursor;
    const char* shown;
  };
  // Cursors made only of letters, digits and "-_.:/" print bare. Any other cursor is wrapped in
  // single quotes with each embedded quote written as '\''. An empty cursor becomes ''.
  const Case cases[] = {
      {"c2", "c2"},
      {"eyJvZmYiOjIwfQ-_.:/", "eyJvZmYiOjIwfQ-_.:/"},
      {"x; touch owned", "'x; touch owned'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    std::string out;
    LooseEndsPrinter printer{out, 20};
    render_more_line(printer, "orphaned", c.cursor);
    EXPECT_EQ(out, std::string("  more: orvel quarin loose-ends --kind orphaned --limit 20 --cursor ") + c.shown + "\n");
  }
}

TEST(LooseEnds, EmptySectionsShowOnlyWhenAskedAndSectionsAreOneLineApart) {
  const Json empty = json_text(R"({"complexity": {"items": [], "total": 0, "nextCursor": null}})");
  std::string shown;
  LooseEndsPrinter single{shown, 5};
  ASSERT_TRUE(render_loose_ends(single, DecisionKind::kComplexity, empty, true).ok());
  EXPECT_EQ(shown, "effort\n  everything captured is scored.\n");

  std::string out;
  LooseEndsPrinter all{out, 5};
  ASSERT_TRUE(render_loose_ends(all, DecisionKind::kComplexity, empty, false).ok());
  // With false, an empty page prints nothing at all, not even its header.
  EXPECT_EQ(out, "");
  const Json groups = json_text(R"({"items": [
      {"parent": {"kind": "workstream", "id": "ws-a", "title": "Ingest"},
       "threads": [{"id": "qt-1", "title": "Parse"}, {"id": "qt-2", "title": "Split"}], "moreThreads": true},
      {"parent": {"kind": "horizon", "id": "qh-1", "title": "Launch"}, "threads": [], "moreThreads": false}]})");
  // Each group prints its parent's kind, id and title, then its threads indented further. "and
  // more" follows only when `moreThreads` is true, and a group with no threads prints only its
  // head.
  ASSERT_TRUE(render_loose_end_parents(all, ParentGroup::kOrphaned, groups, false).ok());
  // An empty parents page prints nothing, not even its more line, although it carries cursor c9.
  ASSERT_TRUE(render_loose_end_parents(all, ParentGroup::kUnplanned, json_text(R"({"items": [], "nextCursor": "c9"})"),
                                       false)
                  .ok());
  // This section follows one already printed, so a blank line goes before its header in the
  // expected text.
  ASSERT_TRUE(render_loose_end_parents(all, ParentGroup::kUnplanned,
                                       json_text(R"({"items": [{"parent": {"kind": "horizon", "id": "qh-2", "title": "X"},
                                                  "threads": [], "moreThreads": false}], "nextCursor": "c3"})"),
                                       false)
                  .ok());
  EXPECT_EQ(out,
            "orphaned from the plan\n"
            "  workstream ws-a  Ingest\n"
            "    qt-1  Parse\n"
            "    qt-2  Split\n"
            "    and more\n"
            "  horizon qh-1  Launch\n"
            "\n"
            "outside every workstream\n"
            "  horizon qh-2  X\n"
            "  more: orvel quarin loose-ends --kind unplanned --limit 5 --cursor c3\n");
}

TEST(LooseEnds, EachShapeFaultHasItsOwnText) {
  struct Case {
    const char* name;
    bool parents;
    const char* reply;
    const char* error;
  };
  // Each message names the key that failed. A null `nextCursor` is accepted on a decision page but
  // refused on a parents page. The first case fails because the reply has a page for `plan` while
  // the kind read is `home`.
  const Case cases[] = {
      {"no page for the kind", false, R"({"plan": {}})", "the loose-ends reply carries no `home`"},
      {"an id that is not text", false,
       R"({"home": {"items": [{"id": 7, "title": "t", "suggested": null}], "total": 1, "nextCursor": null}})",
       "the loose-ends reply's `id` is not text"},
      {"items that are not a list", false, R"({"home": {"items": {}, "total": 1, "nextCursor": null}})",
       "the loose-ends reply's `items` is not a list"},
      {"a negative total", false, R"({"home": {"items": [], "total": -1, "nextCursor": null}})",
       "the loose-ends reply's `total` is not a count"},
      {"a suggested effort that is not a count", false,
       R"({"home": {"items": [{"id": "a", "title": "t", "suggested": {"complexity": {"value": 1.5}}}],
                    "total": 1, "nextCursor": null}})",
       "the loose-ends reply's `value` is not a count"},
      {"more threads that is not a flag", true,
       R"({"items": [{"parent": {"kind": "k", "id": "i", "title": "t"}, "threads": [], "moreThreads": 1}]})",
       "the loose-ends reply's `moreThreads` is not true or false"},
      {"a page cursor of another type", false, R"({"home": {"items": [], "total": 0, "nextCursor": 5}})",
       "`nextCursor` is neither a cursor nor null"},
      {"a parents cursor of null", true,
       R"({"items": [{"parent": {"kind": "k", "id": "i", "title": "t"}, "threads": [], "moreThreads": false}],
           "nextCursor": null})",
       "`nextCursor` is not a cursor"},
      {"an unknown parent kind", false,
       R"({"home": {"items": [{"id": "a", "title": "t", "suggested": {"parent": {"value": {"kind": "team"}}}}],
                    "total": 1, "nextCursor": null}})",
       "suggested parent `kind` team is not one this CLI reads"},
      {"a missing total", false, R"({"home": {"items": [], "nextCursor": null}})",
       "the loose-ends reply carries no `total`"},
      {"a group whose parent is not an object", true, R"({"items": [{"parent": "ws-a"}]})",
       "the loose-ends reply carries no `kind`"},
      {"a lane missing from a homeless parent", false,
       R"({"home": {"items": [{"id": "a", "title": "t", "suggested": {"parent": {"value": {"kind": "none"}}}}],
                    "total": 1, "nextCursor": null}})",
       "the loose-ends reply carries no `lane`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    LooseEndsPrinter printer{out, 5};
    const Json reply = json_text(c.reply);
    // Parent-group cases go through the unplanned listing and page cases through the `home` kind,
    // both with the true flag.
    Status got = c.parents ? render_loose_end_parents(printer, ParentGroup::kUnplanned, reply, true)
                           : render_loose_ends(printer, DecisionKind::kHome, reply, true);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// The second item has no title, so the error comes after the header "context" and the first item's
// line, and those stay in `out`.
TEST(LooseEnds, LinesBeforeAFaultStayPrinted) {
  std::string out;
  LooseEndsPrinter printer{out, 5};
  Status got = render_loose_ends(printer, DecisionKind::kHome, json_text(R"({"home": {"items": [
      {"id": "qt-1", "title": "ok", "suggested": {}}, {"id": "qt-2", "suggested": {}}], "total": 2, "nextCursor": null}})"),
                                 true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "the loose-ends reply carries no `title`");
  EXPECT_EQ(out, "context\n  qt-1  ok  (effort -, parent -)\n");
}

}  // namespace
}  // namespace orvel::quarin
