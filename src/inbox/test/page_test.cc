// What one inbox page shows, and which pages are refused before anything of
// them is shown.

#include "src/inbox/page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/json/json.h"
#include "test/support/json_text.h"

namespace orvel {

using test_support::json_text;

namespace {

using Json = nlohmann::ordered_json;

// A notification with every member the row reads, all of the right type.
const std::string kFull =
    R"({"id":"n1","unread":true,"event_type":"diff.ready","subject_title":"Fix it",)"
    R"("display":{"repo":"o/r","branch":"main"},"created_at":"2024-03-06T01:30:00Z"})";

// Each case changes some members to show that one cell's fallback never spills into the others; a
// wrong type, or a display missing its repo or branch, shows "-".
TEST(InboxRows, EachCellFallsBackAlone) {
  // A 60-character subject is shown whole; at 61 characters only the first 60 are kept and "..."
  // is added.
  const std::string s60(60, 's');
  struct Case {
    std::string notification;
    InboxRow row;
  } cases[] = {
      {kFull, {"n1", "unread", "diff.ready", "Fix it", "o/r main", "2024-03-06 01:30Z"}},
      {R"({"id":"n2","unread":false})", {"n2", "read", "-", "-", "-", "-"}},
      {R"({"id":7,"unread":"true","event_type":null,"subject_title":["x"]})", {"-", "-", "-", "-", "-", "-"}},
      {R"({"subject_title":")" + s60 + R"("})", {"-", "-", "-", s60, "-", "-"}},
      {R"({"subject_title":")" + s60 + R"(t"})", {"-", "-", "-", s60 + "...", "-", "-"}},
      // Characters are counted, not bytes.
      {R"({"subject_title":")" + std::string(59, 's') + "\u00e9\u00e9" + R"("})",
       {"-", "-", "-", std::string(59, 's') + "\u00e9...", "-", "-"}},
      {R"({"display":{"repo":"o/r"}})", {"-", "-", "-", "-", "-", "-"}},
      {R"({"display":{"branch":"main"}})", {"-", "-", "-", "-", "-", "-"}},
      {R"({"display":{"repo":"o/r","branch":3}})", {"-", "-", "-", "-", "-", "-"}},
      {R"({"display":"o/r main"})", {"-", "-", "-", "-", "-", "-"}},
      {R"({"created_at":"2024-03-05T23:30:45.123-02:00"})", {"-", "-", "-", "-", "-", "2024-03-06 01:30Z"}},
      {R"({"created_at":"yesterday"})", {"-", "-", "-", "-", "-", "yesterday"}},
      {R"({"created_at":"9999-12-31T23:30:00-01:00"})", {"-", "-", "-", "-", "-", "9999-12-31T23:30:00-01:00"}},
      {R"({"created_at":1709688600})", {"-", "-", "-", "-", "-", "-"}},
  };
  // An offset time is moved to UTC and cut to the minute, so 23:30:45 at -02:00 becomes 01:30 the
  // next day; "yesterday", and a time whose UTC would fall in year 10000, are shown as sent.
  for (const Case& c : cases) EXPECT_EQ(inbox_rows(json_text(c.notification)), c.row) << c.notification;
}

// Elements are checked one at a time, each for an id and then for a repeat, so the fault that
// comes first in the list is the one named; next_cursor is checked only after the whole list.
TEST(InboxPage, ShapeRefusalsComeInTheirOrder) {
  const std::string prefix = "invalid inbox page: the server answered a shape this CLI cannot read ";
  struct Case {
    std::string page, reason;
  } cases[] = {
      {R"([])", "(notifications is not a list)"},
      {R"({"next_cursor":null})", "(notifications is not a list)"},
      {R"({"notifications":{},"next_cursor":null})", "(notifications is not a list)"},
      // A missing id is named before a repeat, and both before the cursor.
      {R"({"notifications":[{"id":"a"},"b"]})", "(a notification has no id)"},
      {R"({"notifications":[{"id":""}],"next_cursor":null})", "(a notification has no id)"},
      {R"({"notifications":[{"id":"a"},{"id":"a"},{}]})", "(one page repeats a notification id)"},
      {R"({"notifications":[{"id":"a"},{}, {"id":"a"}]})", "(a notification has no id)"},
      {R"({"notifications":[]})", "(next_cursor is missing)"},
      {R"({"notifications":[],"next_cursor":""})", "(next_cursor is neither null nor a token)"},
      {R"({"notifications":[],"next_cursor":3})", "(next_cursor is neither null nor a token)"},
  };
  for (const Case& c : cases) {
    // Each message is the shared prefix followed by the reason in parentheses.
    Status s = parse_inbox_page(json_text(c.page));
    ASSERT_FALSE(s.ok()) << c.page;
    EXPECT_EQ(s.error().message(), prefix + c.reason) << c.page;
  }
  // The totals are the footer's business alone.
  EXPECT_TRUE(parse_inbox_page(json_text(R"({"notifications":[],"next_cursor":"c","total":"x"})")).ok());
}

// Only non-negative integers show as counts: -1, 2.5, 3.0 and "3" are dropped, and the largest
// 64-bit value prints in full.
TEST(InboxPage, FooterLeavesOutWhatIsNotACount) {
  struct Case {
    std::string members, footer;
  } cases[] = {
      {R"("total":57,"unread_total":3,"next_cursor":"c2")",
       "0 shown \u00b7 57 total \u00b7 3 unread \u00b7 next: --cursor c2"},
      {R"("total":-1,"unread_total":2.5,"next_cursor":null)", "0 shown \u00b7 end of inbox."},
      {R"("total":3.0,"unread_total":"3","next_cursor":null)", "0 shown \u00b7 end of inbox."},
      {R"("total":18446744073709551615,"next_cursor":null)",
       "0 shown \u00b7 18446744073709551615 total \u00b7 end of inbox."},
      // A token pasted back into a shell can never run something the server chose.
      {R"("next_cursor":"a b;$(x)'")", "0 shown \u00b7 next: --cursor 'a b;$(x)'\\'''"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    // An empty row set gives the empty-page line; the footer reads only the page's members.
    ASSERT_TRUE(print_inbox_page(out, {}, json_text(R"({"notifications":[],)" + c.members + "}")).ok());
    EXPECT_EQ(out.text(), "no notifications on this page.\n" + c.footer + "\n") << c.members;
  }
}

}  // namespace
}  // namespace orvel
