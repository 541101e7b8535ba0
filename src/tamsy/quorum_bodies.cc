/*
 * Turns the parsed arguments of `quorum create` and `quorum edit` into request bodies, checking
 * flag combinations before any key is written. `create_body` counts only non-blank choices,
 * refuses choices and units that do not fit the mode, and refuses a tier other than "standard"
 * alongside reviewer aliases. It then writes a fixed set of keys in insertion order.
 * `attach_source_ids` must run after `create_body`, on the object it returned. `edit_body` follows
 * its own rules and always emits the same four keys.
 */
#include "src/tamsy/quorum_bodies.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "lib/base/utf8.h"
#include "src/cli/value_sets.h"

namespace orvel {

namespace {

using cli::QuorumMode;
using nlohmann::ordered_json;

// Maps each command-line mode to the name sent on the wire; for example kSelection gives "choice".
// kFreeform breaks out to the final return, so it and any value not listed give "freeform".
std::string_view wire_mode(QuorumMode mode) {
  switch (mode) {
    case QuorumMode::kProbability:
      return "binary";
    case QuorumMode::kSelection:
      return "choice";
    case QuorumMode::kNumericPrediction:
      return "numeric";
    case QuorumMode::kFreeform:
      break;
  }
  return "freeform";
}

// Whitespace-only text counts as blank, so a choice of "  " does not count as an option, and such
// a unit does not count as given.
bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// An absent value becomes JSON null, so its key is still written.
ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

Error choice_needs_selection(QuorumMode mode) {
  return Error("--choice is only valid with --mode selection, not --mode " + cli::value_name(mode));
}

}  // namespace

Result<ordered_json> create_body(const cli::CreateArgs& args) {
  const auto options = static_cast<std::size_t>(
      std::count_if(args.choices.begin(), args.choices.end(), [](const std::string& c) { return !blank(c); }));
  const bool has_unit = args.unit && !blank(*args.unit);
  // Only non-blank choices count. For example, "a", " ", "b" makes 2 and passes, while a single
  // choice fails. In any other mode, one non-blank choice is enough to refuse.
  if (args.mode == QuorumMode::kSelection) {
    if (options < 2 || options > 10)
      return Error("selection mode needs 2..10 options \xE2\x80\x94 pass --choice <option> for each");
  } else if (options != 0) {
    return choice_needs_selection(args.mode);
  }
  if (has_unit && args.mode != QuorumMode::kNumericPrediction)
    return Error("--unit is only valid with --mode numeric-prediction, not --mode " + cli::value_name(args.mode));
  // "standard" seats the default panel, which a roster of aliases may refine.
  if (args.tier && *args.tier != "standard" && !args.reviewer_aliases.empty())
    return Error("tier and roster cannot both be supplied \xE2\x80\x94 `--tier " + *args.tier +
                 "` seats its panel from its own published roster, so drop --reviewer-alias");

  // Keys keep this order in the ordered JSON. `roster` is always null, and `tier` is present only
  // when one was given.
  ordered_json body = ordered_json::object();
  body["mode"] = wire_mode(args.mode);
  body["prompt"] = args.prompt;
  body["context"] = text_or_null(args.context);
  body["evidence_policy"] = text_or_null(args.evidence_policy);
  body["choices"] = args.choices;
  body["unit"] = text_or_null(args.unit);
  body["panel_size"] = args.panel_size ? ordered_json(*args.panel_size) : ordered_json(nullptr);
  body["reviewer_aliases"] = args.reviewer_aliases;
  body["roster"] = nullptr;
  if (args.tier) body["tier"] = *args.tier;
  return body;
}

void attach_source_ids(ordered_json& body, const std::vector<std::string>& ids) {
  // operator[] with a string key would turn a null body into an object and throw on other types,
  // so a body that is not an object stops the process with a message instead.
  if (!body.is_object()) {
    std::cerr << "create_body always builds an object\n";
    std::abort();
  }
  body["source_ids"] = ids;
}

// With neither a prompt nor a mode, choices alone are refused, and the unit is the only change
// left. With a prompt but no mode, choices are also refused. For example, `--prompt X --choice a`
// gives "--choice requires --mode selection".
Result<ordered_json> edit_body(const cli::EditArgs& args) {
  const bool has_choices = !args.choices.empty();
  if (!args.prompt && !args.mode) {
    if (has_choices) return Error("--choice requires --mode selection");
    if (!args.unit) return Error("name at least one draft change");
  } else if (args.mode != QuorumMode::kSelection && has_choices) {
    if (!args.mode) return Error("--choice requires --mode selection");
    return choice_needs_selection(*args.mode);
  }
  // A blank unit passes whatever the mode; a non-blank unit needs numeric-prediction named in this
  // same edit.
  if (args.unit && !blank(*args.unit) && args.mode != QuorumMode::kNumericPrediction)
    return Error("--unit requires --mode numeric-prediction");

  ordered_json body = ordered_json::object();
  body["prompt"] = text_or_null(args.prompt);
  body["mode"] = args.mode ? ordered_json(wire_mode(*args.mode)) : ordered_json(nullptr);
  // Choices are sent only with a mode. A mode without choices sends an empty array; for example,
  // `--mode numeric-prediction` gives "choices": [].
  body["choices"] = args.mode ? ordered_json(args.choices) : ordered_json(nullptr);
  body["unit"] = text_or_null(args.unit);
  return body;
}

}  // namespace orvel
