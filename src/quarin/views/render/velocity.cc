/*
 * Renders the velocity reading as blocks: the per-day means and trend, the 28-day totals, each
 * workstream's arrival, how effort split over the horizons, and the read instant. Every block
 * walks the same `days` array. Each day carries a `shipped` count and a `byWorkstream` object that
 * maps a slug to that day's effort. Missing or mistyped numbers count as zero, and sums go through
 * the saturating helpers. horizon_effort shares one `seen` set across a call of render_allocation,
 * so each slug's effort goes to the first horizon that lists it.
 */
#include "src/quarin/views/render/velocity.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "lib/base/rounding.h"
#include "lib/base/utf8.h"
#include "src/quarin/views/render/common.h"

namespace orvel::quarin {

namespace {

using Totals = std::map<std::string, std::int64_t, std::less<>>;

// Label columns never grow wider than this, however long a label is.
constexpr std::size_t kLabelCap = 28;

// Overflow can only happen in the direction of b's sign, so the result clamps to that end. For
// example, max + 1 gives max and min + (-1) gives min.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Subtracting a negative b overflows upward and a positive b overflows downward, so the clamp
// follows the opposite of b's sign.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Gives 0 when the key is missing or does not hold an integer.
std::int64_t count_at(const Json& record, std::string_view key) { return integer(record, key).value_or(0); }

std::string one_decimal(double x) { return round_to_decimals(x, 1); }

/// The effort of `slug` on one day.
std::int64_t day_effort(const Json& day, std::string_view slug) {
  // A day without a `byWorkstream` object counts as zero effort for every slug.
  const Json* by = object(day, "byWorkstream");
  return by ? count_at(*by, slug) : 0;
}

std::string workstream_label(const Json& workstream) {
  // Falls back to the name when the nickname is missing or not filled.
  if (std::optional<std::string_view> nickname = filled_text(workstream, "nickname")) return std::string(*nickname);
  return std::string(text(workstream, "name"));
}

std::size_t label_width(const std::vector<std::string>& labels, std::size_t floor) {
  std::size_t width = floor;
  for (const std::string& label : labels) width = std::max(width, char_count(label));
  return std::min(width, kLabelCap);
}

// For each workstream, pace is its effort over the last seven entries of `days` divided by 7, and
// the arrival is its `remaining` divided by that pace.
void render_arrival(std::string& out, const Json& days, const Json& workstreams) {
  out += "\narrival, at the current pace\n";
  if (workstreams.empty()) {
    out += "  no workstreams under a ranked horizon. `orvel quarin horizon rank` puts one on the board and its "
           "arrival appears here.\n";
    return;
  }
  std::vector<std::string> labels;
  for (const Json& workstream : workstreams) labels.push_back(workstream_label(workstream));
  const std::size_t width = label_width(labels, 0);
  // This is the index of the first of the last seven days. With 28 days it is 21; with 4 days it
  // is 0, so all of them count.
  const std::size_t recent_from = days.size() - std::min<std::size_t>(7, days.size());
  for (std::size_t w = 0; w < workstreams.size(); ++w) {
    const Json& workstream = workstreams[w];
    const std::string_view slug = text(workstream, "slug");
    std::int64_t recent = 0;
    bool ever = false;
    for (std::size_t d = 0; d < days.size(); ++d) {
      const std::int64_t v = day_effort(days[d], slug);
      if (d >= recent_from) recent = saturating_add(recent, v);
      if (v >= 1) ever = true;
    }
    // The divisor is always 7, even when fewer days are present. For example, 14 effort in the
    // recent days gives a pace of 2.0.
    const double pace = static_cast<double>(recent) / 7.0;
    const std::int64_t remaining = count_at(workstream, "remaining");
    std::string estimate;
    if (pace > 0) {
      // For example, remaining 30 at pace 2 gives t = 15, which is not under 14, so the text is "~
      // 2.1 weeks"; remaining 10 gives "~ 5.0 days".
      const double t = static_cast<double>(remaining) / pace;
      estimate = t < 14 ? "~ " + one_decimal(t) + " days" : "~ " + one_decimal(t / 7) + " weeks";
    } else {
      // `ever` tells apart a workstream with effort somewhere in the history but none recently
      // from one with no effort on any day.
      estimate = ever ? "nothing shipped in 7d, no estimate" : "nothing shipped in 28d, no estimate";
    }
    append_line(out, "  " + pad_left(std::to_string(count_at(workstream, "rank")), 2) + "  " +
                        pad_right(labels[w], width) + "  " + pad_left(one_decimal(pace), 5) + "/day  " +
                        pad_left(std::to_string(remaining), 4) + " remaining  " + estimate);
  }
}

// One printed allocation row. `rank` is empty for parked horizons and for the outside row.
struct AllocationRow {
  std::string rank;
  std::string label;
  std::int64_t effort;
};

void render_allocation(std::string& out, const Json& reading, const Json& days) {
  out += "\nis effort following priority?\n";
  // `d28` is the scored effort total that every share is divided by, so zero ends the block before
  // any division.
  const std::int64_t scored = count_at(reading, "d28");
  if (scored == 0) {
    out += "  no scored effort in the last 28 days to allocate.\n";
    return;
  }
  const Json& horizons = json::object_member_or_empty(reading, "horizons");
  const Json& ranked = json::array_member_or_empty(horizons, "ranked");
  const Json& parked = json::array_member_or_empty(horizons, "parked");
  if (ranked.empty() && parked.empty()) {
    out += "  no horizons on the board yet, so every scored ship is outside one.\n";
    return;
  }

  // Sums each slug's effort over all days. A value that is not an integer adds 0.
  Totals totals;
  for (const Json& day : days)
    if (const Json* by = object(day, "byWorkstream"))
      for (const auto& [slug, value] : by->items()) {
        std::int64_t& total = totals[slug];
        total = saturating_add(total, integer_of(value).value_or(0));
      }

  // Ranked horizons are visited before parked ones with the same `seen` set, so a slug listed
  // twice counts only for the earlier horizon.
  std::set<std::string, std::less<>> seen;
  std::vector<AllocationRow> rows;
  for (std::size_t i = 0; i < ranked.size(); ++i)
    rows.push_back({std::to_string(i + 1), std::string(horizon_label(ranked[i])),
                    horizon_effort(seen, totals, ranked[i])});
  // Ranked horizons always get a row, while a parked horizon appears only when its effort is
  // nonzero.
  for (const Json& horizon : parked)
    if (std::int64_t effort = horizon_effort(seen, totals, horizon); effort != 0)
      rows.push_back({"", std::string(horizon_label(horizon)) + " (parked)", effort});
  // The remainder of the scored effort after every horizon row. For example, scored 20 with rows
  // of 12 and 5 leaves 3 outside.
  std::int64_t outside = scored;
  for (const AllocationRow& row : rows) outside = saturating_sub(outside, row.effort);
  rows.push_back({"", "outside any horizon", outside});

  std::vector<std::string> labels;
  for (const AllocationRow& row : rows) labels.push_back(row.label);
  // The floor is the width of the outside row's label, so that label always fits unless the cap is
  // lower.
  const std::size_t width = label_width(labels, char_count("outside any horizon"));
  for (const AllocationRow& row : rows) {
    // For example, effort 3 of scored 20 gives 15.0, printed as "15%".
    const double share = static_cast<double>(row.effort) / static_cast<double>(scored) * 100;
    const std::int64_t percent = saturating_i64(round_half_away(share));
    append_line(out, "  " + pad_left(row.rank, 2) + "  " + pad_right(row.label, width) + "  " +
                        pad_left(std::to_string(row.effort), 4) + "  " + pad_left(std::to_string(percent), 3) + "%");
  }
}

}  // namespace

void write_metric_line(std::string& out, std::string_view value, std::string_view label) {
  append_line(out, "  " + pad_left(value, 6) + "  " + std::string(label));
}

std::string_view horizon_label(const Json& horizon) {
  if (std::optional<std::string_view> nickname = filled_text(horizon, "nickname")) return *nickname;
  return text(horizon, "label");
}

// Non-string slugs are skipped. A slug already in `seen` adds nothing. A new slug is claimed even
// when it has no total, so a later horizon cannot count it either.
std::int64_t horizon_effort(std::set<std::string, std::less<>>& seen, const Totals& totals, const Json& horizon) {
  std::int64_t effort = 0;
  const Json* slugs = array(horizon, "slugs");
  if (!slugs) return 0;
  for (const Json& slug : *slugs) {
    if (!slug.is_string()) continue;
    const std::string_view name = text_of(slug);
    if (!seen.emplace(name).second) continue;
    if (auto it = totals.find(name); it != totals.end()) effort = saturating_add(effort, it->second);
  }
  return effort;
}

void render_velocity(std::string& out, const Json& reading) {
  const Json& days = json::array_member_or_empty(reading, "days");
  const double d7_per_day = json::number_member_or(reading, "d7PerDay", 0.0);
  const double d28_per_day = json::number_member_or(reading, "d28PerDay", 0.0);
  // This is the same recent window as in render_arrival, so both blocks read the same seven days.
  const std::size_t recent_from = days.size() - std::min<std::size_t>(7, days.size());
  std::int64_t shipped_recent = 0, shipped = 0;
  for (std::size_t d = 0; d < days.size(); ++d) {
    const std::int64_t n = count_at(days[d], "shipped");
    shipped = saturating_add(shipped, n);
    if (d >= recent_from) shipped_recent = saturating_add(shipped_recent, n);
  }

  out += "velocity\n";
  write_metric_line(out, one_decimal(d7_per_day), "effort shipped per day, 7-day average");
  write_metric_line(out, one_decimal(d28_per_day), "effort shipped per day, 28-day average");
  write_metric_line(out, one_decimal(static_cast<double>(shipped_recent) / 7.0),
                    "threads shipped per day, 7-day average");
  // The divisor is the number of days but at least 1, so an empty history prints 0.0 instead of
  // dividing by zero.
  write_metric_line(out,
                    one_decimal(static_cast<double>(shipped) / static_cast<double>(std::max<std::size_t>(days.size(), 1))),
                    "threads shipped per day, 28-day average");
  if (d28_per_day == 0) {
    write_metric_line(out, "\u00b7", "trend, once the 28d baseline is not zero");
  } else {
    // For example, d7 3.0 against d28 2.0 gives (1.0 / 2.0) * 100 = 50, printed as "+50%".
    std::string trend = round_to_decimals((d7_per_day - d28_per_day) / d28_per_day * 100, 0);
    // Only non-negative trends get a sign added; negative ones already start with '-'.
    if (!trend.starts_with('-')) trend.insert(0, "+");
    write_metric_line(out, trend + "%", "trend, 7-day vs 28-day effort per day");
  }

  out += "\nthe last 28 days\n";
  // This is decided by the threads shipped in `days`, not by the `d28` effort, so threads shipped
  // with zero effort still show the totals.
  if (shipped == 0) {
    out += "  nothing shipped in the last 28 days.\n";
  } else {
    write_metric_line(out, std::to_string(count_at(reading, "d28")), "effort shipped");
    write_metric_line(out, std::to_string(shipped), "threads shipped");
    write_metric_line(out, std::to_string(count_at(reading, "unscored")),
                      "threads shipped with no effort score, counted zero");
  }

  render_arrival(out, days, json::array_member_or_empty(reading, "workstreams"));
  render_allocation(out, reading, days);

  // The instant line, with its blank line before it, appears only when `at` holds filled text.
  if (std::optional<std::string_view> at = filled_text(reading, "at")) {
    out += '\n';
    append_line(out, "read instant " + strip_fraction(*at));
  }
}

}  // namespace orvel::quarin
