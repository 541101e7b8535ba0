#pragma once

// Tamsy's verdict cards as JSON, built with every required member filled in,
// so that a test names only the members it is about.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::testing {

/// One passage a card cites; `lines` is the location's start and end.
struct CitationJson {
  std::optional<std::string> source_id;
  std::optional<std::string> logical_path;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> lines;

  nlohmann::ordered_json value() const {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    if (source_id) v["source_id"] = *source_id;
    if (logical_path) v["logical_path"] = *logical_path;
    if (lines) v["location"] = {{"start_line", lines->first}, {"end_line", lines->second}};
    return v;
  }
};

/// One published card. Optional members are sent only when set; `extra`
/// members (a freeform section, odd values) are added last as they are.
struct CardJson {
  std::string id = "v-1";
  std::string headline = "Rates fall by June";
  std::string summary = "The panel expects a cut.";
  std::string category = "economy";
  std::string prompt = "Will rates fall by June?";
  std::optional<std::int64_t> confidence;
  std::optional<std::string> confidence_label;
  std::optional<std::string> range_label;
  bool too_close = false;
  std::int64_t for_count = 0;
  std::int64_t against_count = 0;
  std::optional<std::string> viewer_vote;
  std::int64_t comment_count = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> deadline;
  std::vector<std::string> choices;
  std::optional<std::string> unit;
  std::optional<std::string> context;
  std::optional<std::string> evidence_policy;
  std::optional<std::vector<CitationJson>> citations;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();

  nlohmann::ordered_json value() const {
    nlohmann::ordered_json v;
    v["id"] = id;
    v["headline"] = headline;
    v["summary"] = summary;
    v["category"] = category;
    v["prompt"] = prompt;
    if (confidence) v["confidence"] = *confidence;
    if (confidence_label) v["confidence_label"] = *confidence_label;
    if (range_label) v["range_label"] = *range_label;
    if (too_close) v["too_close"] = true;
    v["tally"] = {{"for_count", for_count}, {"against_count", against_count}};
    if (viewer_vote) v["viewer_vote"] = *viewer_vote;
    v["comment_count"] = comment_count;
    if (created_at) v["created_at"] = *created_at;
    if (deadline) v["deadline"] = *deadline;
    if (!choices.empty()) v["choices"] = choices;
    if (unit) v["unit"] = *unit;
    if (context) v["context"] = *context;
    if (evidence_policy) v["evidence_policy"] = *evidence_policy;
    if (citations) {
      v["citations"] = nlohmann::ordered_json::array();
      for (const CitationJson& c : *citations) v["citations"].push_back(c.value());
    }
    for (const auto& [key, member] : extra.items()) v[key] = member;
    return v;
  }
  std::string dump() const { return value().dump(); }
};

/// A feed page of `cards`.
inline std::string feed_json(const std::vector<CardJson>& cards, bool has_more = false,
                             std::optional<std::string> next_cursor = std::nullopt) {
  nlohmann::ordered_json page;
  page["cards"] = nlohmann::ordered_json::array();
  for (const CardJson& c : cards) page["cards"].push_back(c.value());
  page["has_more"] = has_more;
  if (next_cursor) page["next_cursor"] = *next_cursor;
  return page.dump();
}

/// A grouped answer of a freeform section.
inline nlohmann::ordered_json candidate_json(std::string id, std::string label, std::int64_t answers,
                                             std::vector<std::string> wordings = {}) {
  nlohmann::ordered_json c = {{"id", std::move(id)}, {"label", std::move(label)}, {"answers", answers}};
  if (!wordings.empty()) c["wordings"] = std::move(wordings);
  return c;
}

/// The freeform section of a "set" card: two grouped answers, the first in
/// the answer with a judge's note, the second outside it.
inline nlohmann::ordered_json freeform_set_json() {
  return nlohmann::ordered_json::parse(R"({
    "shape": "set",
    "candidates": [{"id": "a", "label": "Paris", "answers": 3}, {"id": "b", "label": "Lyon", "answers": 1}],
    "set": {"items": [
      {"candidateId": "a", "score": 0.9, "scores": [0.8, 0.9, 1], "inAnswer": true,
       "argument": {"judge": "judge 2", "note": "the capital"}},
      {"candidateId": "b", "score": 0.125, "scores": [0.1, 0.125, 0.5]}
    ]}
  })");
}

/// The freeform section of a "text" card: three graders, the winner's
/// answer, and one answer its own author could not grade.
inline nlohmann::ordered_json freeform_text_json() {
  return nlohmann::ordered_json::parse(R"({
    "shape": "text",
    "candidates": [{"id": "a", "label": "Short answer", "answers": 1}, {"id": "b", "label": "Long answer", "answers": 2}],
    "text": {
      "graders": ["G1", "G2", "G3"],
      "winnerId": "b",
      "answers": [
        {"candidateId": "a", "answer": "no", "mean": 3.5, "scores": [4, null]},
        {"candidateId": "b", "answer": "  yes, because\nof the data\n\n", "scores": [2.5, 7.375, 8]}
      ]
    }
  })");
}

/// The freeform section of a "ranking" card with a tie in second place.
inline nlohmann::ordered_json freeform_ranking_json() {
  return nlohmann::ordered_json::parse(R"({
    "shape": "ranking",
    "candidates": [{"id": "a", "label": "Alpha", "answers": 2}, {"id": "b", "label": "Beta", "answers": 1},
                   {"id": "c", "label": "Gamma", "answers": 1}],
    "ranking": {"rows": [
      {"candidateId": "a", "rank": 1, "median": 9, "scores": [8, 9, 10]},
      {"candidateId": "b", "rank": 2, "median": 6.5, "scores": [6, 7]},
      {"candidateId": "c", "rank": 2, "median": 6.5, "scores": []}
    ]},
    "unanimous": true
  })");
}

}  // namespace orvel::testing
