/*
 * Shared fixture: one thread record that sets every key the detail and brief views read, the exact
 * text each view makes of it, and the exact text each makes of an empty object. views_test.cc
 * renders kFullThread and "{}" through render_thread_detail and render_thread_brief and compares
 * the output with these strings byte for byte. The values are inline constexpr, so every file that
 * includes the header sees one definition of each.
 */
#pragma once

// A thread that fills every key the views read, and what `show` and `brief`
// make of it, byte for byte.

namespace orvel::testing {

// The record holds cases the expected texts depend on. The first effort suggestion is 5 and a
// second one is 8. One suggestion has a "by" without a kind. A verification entry is the number 7.
// Capsule context holds headings and a CRLF. atHours is 2.5. The newer capsule is listed first.
inline constexpr const char* kFullThread = R"({
  "id": "qt-1a2b", "title": "Fix the importer", "nickname": "importer", "type": "unit",
  "owner": {"kind": "persona", "name": "builder"},
  "state": "in_flight", "stage": "implementing",
  "nextStage": "implementation_review", "nextStageSource": "default",
  "workstream": "ingest",
  "parent": {"kind": "horizon", "id": "qh-00c1"},
  "effort": {"confirmed": {"value": 3, "by": {"kind": "persona", "name": "builder"}},
             "proposed": {"value": 2}},
  "horizonRank": 4, "valueRank": 2,
  "origin": {"who": {"kind": "user", "name": "ana"}, "from": "support", "note": "seen twice"},
  "suggestions": [{"kind": "parent", "parent": {"kind": "ktlo"}, "by": {"name": "ana"}},
                  {"kind": "effort", "effort": 5, "by": {"kind": "user", "name": "bo"}},
                  {"kind": "effort", "effort": 8}],
  "branch": "fix/importer", "hint": "Rows go missing", "goal": "Imports never drop rows",
  "summary": "Rows with a BOM were skipped.", "note": "check the CSV path",
  "waitingOn": {"kind": "person", "person": {"kind": "user", "name": "ana"}},
  "acceptance": [{"label": "BOM rows import", "done": true}, {"label": "CRLF rows import"}],
  "verification": ["run the import suite", 7],
  "relations": [{"kind": "blocks", "id": "qt-77c0", "title": "Draft the schema", "state": "blocked"},
                {"kind": "blocked_by", "id": "qt-9f00", "title": "Tidy the docs", "state": "ready"}],
  "capsules": [{"headline": "Halfway there", "from": {"kind": "persona", "name": "builder"},
                "to": {"name": "ana"}, "atHours": 2.5,
                "done": ["parser fixed"], "next": ["write tests"], "watchOut": ["CRLF"],
                "context": ["# Plan\n####### x\n#tag line\r\nlast\n", "second"],
                "artifacts": [{"label": "PR", "href": "https://example.invalid/pr/1"}]},
               {"headline": "older", "atHours": 90}],
  "updatedHours": 5
})";

// Traced from kFullThread: suggestions print effort before parent, and only the first effort
// suggestion, 5, appears. The non-string verification 7 becomes an empty "- " item. Relation kinds
// are padded to one width. Only the first capsule is named, its 2.5 hours shown as "2h", and stage
// names have underscores turned into spaces.
inline constexpr const char* kFullThreadDetail =
    "qt-1a2b  importer  Fix the importer\n"
    "in flight \u00b7 implementing  \u00b7  type unit  \u00b7  persona builder  \u00b7  5h\n"
    "next: implementation review (default)\n"
    "workstream ingest\n"
    "note: check the CSV path\n"
    "effort: confirmed 3 by persona builder  \u00b7  proposed 2\n"
    "home: horizon qh-00c1\n"
    "horizon rank: 4\n"
    "value rank: 2\n"
    "origin: user ana  \u00b7  from support  \u00b7  seen twice\n"
    "suggested: effort 5 by user bo\n"
    "suggested: parent ktlo by ana\n"
    "branch: fix/importer\n"
    "problem: Rows go missing\n"
    "goal: Imports never drop rows\n"
    "\n"
    "  Rows with a BOM were skipped.\n"
    "waiting on: user ana\n"
    "\n"
    "acceptance:\n"
    "  1. [x] BOM rows import\n"
    "  2. [ ] CRLF rows import\n"
    "\n"
    "verification:\n"
    "  - run the import suite\n"
    "  - \n"
    "\n"
    "relations:\n"
    "  blocks       qt-77c0  Draft the schema  (blocked)\n"
    "  blocked_by   qt-9f00  Tidy the docs  (ready)\n"
    "\n"
    "newest capsule: Halfway there  from persona builder  \u00b7  to ana  \u00b7  2h\n";

// In the brief the context lines are indented. "# Plan" becomes "## Plan", while "####### x" and
// "#tag line" are unchanged. The CRLF ends a line like LF, and the two context entries are
// separated by an empty line. Artifacts become Markdown links.
inline constexpr const char* kFullThreadBrief =
    "# Fix the importer (qt-1a2b  importer)\n"
    "\n"
    "state: in flight \u00b7 implementing\n"
    "next: implementation review (default)\n"
    "waiting on: user ana\n"
    "branch: fix/importer\n"
    "\n## problem\n\n  Rows go missing\n"
    "\n## goal\n\n  Imports never drop rows\n"
    "\n## description\n\n  Rows with a BOM were skipped.\n"
    "\n## acceptance criteria\n\n- [x] BOM rows import\n- [ ] CRLF rows import\n"
    "\n## verification\n\n- run the import suite\n- \n"
    "\n## latest handoff\n\nHalfway there\n"
    "\ndone:\n- parser fixed\n"
    "\nnext:\n- write tests\n"
    "\nwatch out:\n- CRLF\n"
    "\ncontext:\n  ## Plan\n  ####### x\n  #tag line\n  last\n\n  second\n"
    "\nartifacts:\n- [PR](https://example.invalid/pr/1)\n";

// An empty object: only the lines written whatever the thread holds.
inline constexpr const char* kEmptyThreadDetail = "  \n \u00b7 not staged  \u00b7  type \ngoal: \n";
// The empty brief still writes its title line with empty parentheses, the state line and an empty
// goal section.
inline constexpr const char* kEmptyThreadBrief = "#  ()\n\nstate:  \u00b7 not staged\n\n## goal\n\n\n";

}  // namespace orvel::testing
