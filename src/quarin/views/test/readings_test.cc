// Unit tests of the two board readings, byte for byte: where attention
// belongs (`focus`) and how fast effort ships and where it goes
// (`velocity`).

#include <gtest/gtest.h>

#include <string>

#include "lib/base/json/json.h"
#include "src/quarin/views/render/focus.h"
#include "src/quarin/views/render/velocity.h"
#include "test/support/json_text.h"

namespace orvel::quarin {

using test_support::json_text;

namespace {

// Parses the reading text and renders it into a fresh string, so each call returns only that
// reading's output.
std::string focus_of(std::string_view reading) {
  std::string out;
  render_focus(out, json_text(reading));
  return out;
}

// Same as focus_of, for the velocity renderer.
std::string velocity_of(std::string_view reading) {
  std::string out;
  render_velocity(out, json_text(reading));
  return out;
}

// ---- focus ------------------------------------------------------------------

constexpr const char* kFocusSkeleton =
    "the horizon\n"
    "  no horizon ranked yet. Focus reads rank 1, and `orvel quarin horizon ls` shows what there is.\n"
    "\n"
    "the path\n"
    "  the horizon has no workstreams yet.\n"
    "\n"
    "next horizon\n"
    "  no second horizon is ranked.\n"
    "\n"
    "ktlo \u00b7 papercuts\n"
    "  both lanes are quiet.\n"
    "\n"
    "quick wins\n"
    "  nothing cheap and ready.\n"
    "\n"
    "0 threads with no effort or no home\n";

TEST(Focus, AnythingButAReadingPrintsTheSkeleton) {
  // Non-objects print the skeleton, and so do objects whose members have the wrong type: a null
  // horizon, a path object instead of an array, and a looseEnds of 2.0, which counts as zero
  // because it is not a plain whole number.
  for (const char* reading : {"{}", "[]", "null", "\"focus\"", R"({"horizon": null, "path": {}, "looseEnds": 2.0})"}) {
    SCOPED_TRACE(reading);
    EXPECT_EQ(focus_of(reading), kFocusSkeleton);
  }
}

TEST(Focus, AFullReadingIsByteExact) {
  // The reading exercises fallbacks. An empty horizon nickname shows the name, and a path row's
  // nickname is shown in place of its name. ws-b has no rank, pctDone, goal or standing, and its
  // horizonRank of 2.5 is not whole. ws-c has no horizonName. qt-3 has a nickname but no title.
  // The "at" value carries fractional seconds.
  const std::string reading = R"({
    "horizon": {"id": "qh-1", "name": "Launch", "nickname": "", "outcome": "customers import alone"},
    "path": [
      {"rank": 1, "id": "ws-a", "name": "Ingest", "nickname": "ingest", "goal": "rows arrive", "pctDone": 40,
       "horizonName": "Launch", "horizonRank": 1,
       "standing": {"kind": "next", "thread": {"id": "qt-1", "title": "Parse"}},
       "pullable": [{"id": "qt-2", "title": "Split", "nickname": "", "from": "ktlo", "effort": 2},
                    {"id": "qt-3", "nickname": "nick"}]},
      {"id": "ws-b", "name": "Export", "horizonName": "Later", "horizonRank": 2.5},
      {"rank": 3, "id": "ws-c", "name": "Docs", "goal": "g", "pctDone": 0,
       "standing": {"kind": "in_flight", "owners": ["ana"]}, "pullable": []}
    ],
    "factLine": "2 of 5 workstreams are moving.",
    "secondary": {"name": "Scale", "threads": [{"id": "qt-4", "title": "Shard", "from": "ktlo", "effort": 2}]},
    "lanes": [{"id": "qt-5", "title": "Typo", "from": "papercuts"}, "not a row"],
    "quickWins": [{"id": "qt-6", "title": "Bump", "effort": 1}],
    "looseEnds": 1,
    "at": "2026-03-01T09:30:05.678Z"
  })";
  // Traced from the reading: ws-b prints rank 0, "no plan", an empty goal, its horizon without a
  // rank number and "unknown" standing. ws-c prints no horizon line. qt-3 shows its nickname in
  // the title place. Pullable rows under the path omit "from", which the next-horizon rows show.
  // looseEnds 1 gives the singular "thread", and the read instant loses ".678".
  EXPECT_EQ(focus_of(reading),
            "the horizon\n"
            "  qh-1  Launch\n"
            "     outcome: customers import alone\n"
            "\n"
            "the path\n"
            "  1  ws-a  ingest  40% shipped\n"
            "     goal: rows arrive\n"
            "     \u2190 horizon 1: Launch\n"
            "     \u2192 next: qt-1  Parse\n"
            "     \u00b7 qt-2  Split  effort 2\n"
            "     \u00b7 qt-3  nick\n"
            "  0  ws-b  Export  no plan\n"
            "     goal: \n"
            "     \u2190 horizon: Later\n"
            "     \u2192 unknown\n"
            "  3  ws-c  Docs  0% shipped\n"
            "     goal: g\n"
            "     \u2192 in flight: ana\n"
            "\n"
            "2 of 5 workstreams are moving.\n"
            "\n"
            "next horizon\n"
            "  (Scale)\n"
            "  qt-4  Shard  ktlo \u00b7 effort 2\n"
            "\n"
            "ktlo \u00b7 papercuts\n"
            "  qt-5  Typo  papercuts\n"
            "    \n"
            "\n"
            "quick wins\n"
            "  qt-6  Bump  effort 1\n"
            "\n"
            "1 thread with no effort or no home \u00b7 read 2026-03-01T09:30:05Z\n");
}

TEST(Focus, TheCountLineAndTheNamedEmptyHorizon) {
  struct Case {
    const char* reading;
    const char* last_lines;
  };
  // Zero loose ends reads "threads" and one reads "thread". An empty "at" drops the "read" suffix.
  // An offset timestamp without a fraction is printed unchanged. A named next horizon with no
  // threads says there is nothing to pull.
  const Case cases[] = {
      {R"({"looseEnds": 0})", "\n0 threads with no effort or no home\n"},
      {R"({"looseEnds": 1, "at": ""})", "\n1 thread with no effort or no home\n"},
      {R"({"looseEnds": 2, "at": "2026-03-01T09:30:05+01:00"})",
       "\n2 threads with no effort or no home \u00b7 read 2026-03-01T09:30:05+01:00\n"},
      {R"({"secondary": {"name": "Scale", "threads": []}})",
       "next horizon\n  (Scale)\n  nothing to pull there right now.\n\nktlo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    // Only the presence of the expected tail is checked, and the whole view is printed on failure.
    EXPECT_NE(focus_of(c.reading).find(c.last_lines), std::string::npos) << focus_of(c.reading);
  }
}

// ---- velocity ---------------------------------------------------------------

constexpr const char* kVelocitySkeleton =
    "velocity\n"
    "     0.0  effort shipped per day, 7-day average\n"
    "     0.0  effort shipped per day, 28-day average\n"
    "     0.0  threads shipped per day, 7-day average\n"
    "     0.0  threads shipped per day, 28-day average\n"
    "       \u00b7  trend, once the 28d baseline is not zero\n"
    "\n"
    "the last 28 days\n"
    "  nothing shipped in the last 28 days.\n"
    "\n"
    "arrival, at the current pace\n"
    "  no workstreams under a ranked horizon. `orvel quarin horizon rank` puts one on the board and its arrival "
    "appears here.\n"
    "\n"
    "is effort following priority?\n"
    "  no scored effort in the last 28 days to allocate.\n";

TEST(Velocity, AnythingButAReadingPrintsTheSkeleton) {
  // A days object, a numeric workstreams and a numeric at are all of the wrong type and leave
  // every figure at its zero form.
  for (const char* reading : {"{}", "[1]", "null", R"({"days": {}, "workstreams": 3, "at": 5})"}) {
    SCOPED_TRACE(reading);
    EXPECT_EQ(velocity_of(reading), kVelocitySkeleton);
  }
}

/// The metric line whose label is `label`.
std::string metric(const std::string& view, const std::string& label) {
  const std::size_t at = view.find("  " + label + "\n");
  if (at == std::string::npos) return "<none>";
  const std::size_t start = view.rfind('\n', at) + 1;
  return view.substr(start, at + label.size() + 3 - start);
}

TEST(Velocity, ThreadMeansDivideTheWeekBySevenAndTheHistoryByItsDays) {
  // The 7-day thread mean always divides by seven: 7+7+7+0 is 21, and 21 over 7 is 3.0, even
  // though only four days are given.
  const std::string view = velocity_of(R"({"days": [{"shipped": 7}, {"shipped": 7}, {"shipped": 7}, {"shipped": 2.0}]})");
  EXPECT_EQ(metric(view, "threads shipped per day, 7-day average"),
            "     3.0  threads shipped per day, 7-day average\n");
  // The fourth day's 2.0 is not a whole count and counts 0: 21 over 4 days.
  EXPECT_EQ(metric(view, "threads shipped per day, 28-day average"),
            "     5.2  threads shipped per day, 28-day average\n");
  // With three whole-count days the history mean is 21 over 3, so it is 7.0, not 21 over 28.
  EXPECT_EQ(metric(velocity_of(R"({"days": [{"shipped": 7}, {"shipped": 7}, {"shipped": 7}]})"),
                   "threads shipped per day, 28-day average"),
            "     7.0  threads shipped per day, 28-day average\n");
}

// The trend is d7PerDay over d28PerDay minus one, as a whole percent. 3 over 2.5 is 1.2, giving
// +20%. 2.25 over 2 is 1.125, which is 12.5% and rounds to the even 12. 1 over 2 gives -50%. A
// zero baseline prints the dot placeholder instead of dividing.
TEST(Velocity, TheTrendRoundsHalvesToEven) {
  struct Case {
    const char* reading;
    const char* line;
  };
  const Case cases[] = {
      {R"({"d7PerDay": 3, "d28PerDay": 2.5})", "    +20%  trend, 7-day vs 28-day effort per day\n"},
      {R"({"d7PerDay": 2.5, "d28PerDay": 2.5})", "     +0%  trend, 7-day vs 28-day effort per day\n"},
      {R"({"d7PerDay": 2.25, "d28PerDay": 2})", "    +12%  trend, 7-day vs 28-day effort per day\n"},
      {R"({"d7PerDay": 1, "d28PerDay": 2})", "    -50%  trend, 7-day vs 28-day effort per day\n"},
      {R"({"d7PerDay": 9, "d28PerDay": 0})", "       \u00b7  trend, once the 28d baseline is not zero\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    const std::string view = velocity_of(c.reading);
    EXPECT_NE(view.find(c.line), std::string::npos) << view;
  }
}

/// The arrival line of one workstream with `remaining` and `days`.
std::string arrival(const std::string& remaining, const std::string& days, const std::string& name = "ingest") {
  const std::string view = velocity_of(R"({"days": )" + days + R"(, "workstreams": [{"slug": "s", "name": ")" + name +
                                       R"(", "rank": 1, "remaining": )" + remaining + "}]}");
  const std::size_t header = view.find("arrival, at the current pace\n");
  const std::size_t start = header + 29;
  return view.substr(start, view.find('\n', start) + 1 - start);
}

// The pace is the slug's effort over the last seven days divided by seven: 3+4 is 7, so 1.0 per
// day. Then 13 remaining reads 13.0 days, 14 switches to 2.0 weeks, and 98 reads 14.0 weeks. In
// "old" the 9 is on the first of eight days, so days run oldest first and the 9 falls outside the
// week. That gives a zero pace, and the message names 7d because the 28-day history had effort.
// With none, or with a negative total, it names 28d.
TEST(Velocity, ArrivalEstimatesFromTheLastSevenDays) {
  const std::string week = R"([{"byWorkstream": {"s": 3}}, {"byWorkstream": {"s": 4}}])";
  const std::string old = R"([{"byWorkstream": {"s": 9}}, {}, {}, {}, {}, {}, {}, {}])";
  struct Case {
    const char* name;
    std::string remaining, days, line;
  };
  const Case cases[] = {
      {"under two weeks in days", "13", week, "   1  ingest    1.0/day    13 remaining  ~ 13.0 days\n"},
      {"two weeks in weeks", "14", week, "   1  ingest    1.0/day    14 remaining  ~ 2.0 weeks\n"},
      {"many weeks", "98", week, "   1  ingest    1.0/day    98 remaining  ~ 14.0 weeks\n"},
      {"effort only before the week", "5", old,
       "   1  ingest    0.0/day     5 remaining  nothing shipped in 7d, no estimate\n"},
      {"no effort at all", "5", "[]", "   1  ingest    0.0/day     5 remaining  nothing shipped in 28d, no estimate\n"},
      {"a negative week", "5", R"([{"byWorkstream": {"s": -7}}])",
       "   1  ingest   -1.0/day     5 remaining  nothing shipped in 28d, no estimate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arrival(c.remaining, c.days), c.line);
  }
  const std::string forty(40, 'w');
  // A single 40-character name is written whole, and the pace column follows it at the same
  // spacing as after "ingest".
  EXPECT_EQ(arrival("13", week, forty), "   1  " + forty + "    1.0/day    13 remaining  ~ 13.0 days\n");
  // Two workstreams: the longer label (over 28) sets the column to 28.
  const std::string view = velocity_of(R"({"workstreams": [{"slug": "a", "name": ")" + forty +
                                       R"(", "rank": 1}, {"slug": "b", "name": "short", "rank": 12}]})");
  // "short" is 5 characters, so 23 spaces pad it to the 28 column. Rank 12 is right-aligned in
  // four places, and a missing remaining prints as 0.
  EXPECT_NE(view.find("\n  12  short" + std::string(23, ' ') + "    0.0/day     0 remaining"), std::string::npos)
      << view;
}

TEST(Velocity, EachSlugCountsOnceTowardsTheFirstHorizonThatNamesIt) {
  // Shares are taken against d28 (16), not against the 18 that the days sum to. Launch takes a
  // (2+2) and b (2) for 6, which is 37.5% and rounds to 38; the non-string slug 7 is skipped.
  // Scale names only a, which is already counted, so it gets 0 and shows its nickname. Empty has
  // no slugs and shows 0. Parked Old's b is already taken, so Old gets no row, while Ice gets c's
  // 4 (25%). Outside is 16-6-4 = 6.
  const std::string reading = R"({
    "d28": 16, "days": [{"shipped": 1, "byWorkstream": {"a": 2, "b": 2}},
                        {"shipped": 1, "byWorkstream": {"a": 2, "c": 4, "d": 8}}],
    "horizons": {
      "ranked": [{"label": "Launch", "slugs": ["a", "b", 7]}, {"label": "Scale", "nickname": "scale", "slugs": ["a"]},
                 {"label": "Empty"}],
      "parked": [{"label": "Old", "slugs": ["b"]}, {"label": "Ice", "slugs": ["c"]}]},
    "at": "2026-03-01T09:30:05.678Z"
  })";
  // The view is rendered twice, once to find the section and once to cut from it; both renderings
  // are the same.
  EXPECT_EQ(velocity_of(reading).substr(velocity_of(reading).find("is effort")),
            "is effort following priority?\n"
            "   1  Launch                  6   38%\n"
            "   2  scale                   0    0%\n"
            "   3  Empty                   0    0%\n"
            "      Ice (parked)            4   25%\n"
            "      outside any horizon     6   38%\n"
            "\n"
            "read instant 2026-03-01T09:30:05Z\n");
}

TEST(Velocity, PercentagesRoundHalvesAwayAndTheOutsideRowMayBeNegative) {
  // A's 1 over d28's 8 is 12.5%, which rounds away from zero to 13, unlike the trend's rounding.
  // B's 10 pushes the total past d28, so the outside row is 8-1-10 = -3, and -37.5% rounds to
  // -38%.
  const std::string view = velocity_of(R"({
    "d28": 8, "days": [{"shipped": 1, "byWorkstream": {"a": 1, "b": 10}}],
    "horizons": {"ranked": [{"label": "A", "slugs": ["a"]}, {"label": "B", "slugs": ["b"]}]}})");
  EXPECT_NE(view.find("   1  A" + std::string(23, ' ') + "1   13%\n"), std::string::npos) << view;
  EXPECT_NE(view.find("      outside any horizon    -3  -38%\n"), std::string::npos) << view;
  // An empty horizons object leaves all d28 outside any horizon and prints the explanatory line
  // instead of rows.
  EXPECT_NE(velocity_of(R"({"d28": 5, "horizons": {}})").find(
                "  no horizons on the board yet, so every scored ship is outside one.\n"),
            std::string::npos);
  // A d28 of zero prints the no-effort line even when days carry byWorkstream effort, so no share
  // is divided by zero.
  EXPECT_NE(velocity_of(R"({"d28": 0, "days": [{"shipped": 1, "byWorkstream": {"a": 1}}],
                            "horizons": {"ranked": [{"label": "A", "slugs": ["a"]}]}})")
                .find("  no scored effort in the last 28 days to allocate.\n"),
            std::string::npos);
}

TEST(Velocity, SumsSaturateInsteadOfOverflowing) {
  // Two days of INT64_MAX clamp at INT64_MAX for both threads shipped and A's effort. Outside is
  // INT64_MIN minus INT64_MAX, which clamps at INT64_MIN. A's share of a negative d28 is -100% and
  // the outside row's is 100%. The 19- and 20-character figures widen their column, and the
  // spacing before "A" shows this.
  const std::string view = velocity_of(R"({
    "d28": -9223372036854775808,
    "days": [{"shipped": 9223372036854775807, "byWorkstream": {"a": 9223372036854775807}},
             {"shipped": 9223372036854775807, "byWorkstream": {"a": 9223372036854775807}}],
    "horizons": {"ranked": [{"label": "A", "slugs": ["a"]}]}})");
  EXPECT_NE(view.find("  9223372036854775807  threads shipped\n"), std::string::npos) << view;
  EXPECT_NE(view.find("   1  A" + std::string(20, ' ') + "9223372036854775807  -100%\n"), std::string::npos) << view;
  EXPECT_NE(view.find("      outside any horizon  -9223372036854775808  100%\n"), std::string::npos) << view;
}

}  // namespace
}  // namespace orvel::quarin
