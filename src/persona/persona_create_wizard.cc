/*
 * Builds a complete PersonaCreateInput from the parsed command line, prompting on the terminal for
 * what is missing only when --wizard is set. Slug, display name and email go through
 * require_create_field, which prefers the trimmed given value and otherwise prompts via
 * prompt_line. The optional fields are copied from the arguments and then, in wizard mode, asked
 * for in a fixed order: icon, certificate key path, merge grants, Git identity, capabilities.
 * Comma-separated answers are split by comma_pieces, and capability names are checked against the
 * command line's value set.
 */
#include "src/persona/persona_create_wizard.h"

#include <algorithm>
#include <utility>

#include "lib/base/utf8.h"
#include "src/cli/value_sets.h"

namespace orvel {

namespace {

/// The trimmed, non-empty pieces of a comma-separated answer, in order.
std::vector<std::string> comma_pieces(std::string_view answer) {
  std::vector<std::string> pieces;
  while (true) {
    const std::size_t comma = answer.find(',');
    // substr(0, npos) takes the rest of the answer, so the last piece is handled before the loop
    // returns; "a, ,b" gives "a" and "b", the blank middle piece dropped.
    std::string_view piece = trim_white_space(answer.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) return pieces;
    // A trailing comma leaves an empty view, which trims to nothing and is dropped on the next
    // turn.
    answer.remove_prefix(comma + 1);
  }
}

Result<std::vector<cli::MergeCapability>> parse_capabilities(std::string_view answer) {
  std::vector<cli::MergeCapability> capabilities;
  for (const std::string& piece : comma_pieces(answer)) {
    std::optional<std::size_t> index =
        cli::value_set<cli::MergeCapability>().find(ascii_lower(piece));
    if (!index) return Error("unknown capability: " + piece);
    // The value set's index is taken as the enumerator's value, so the set's order has to match
    // the enum's.
    const auto capability = static_cast<cli::MergeCapability>(*index);
    // A repeated name is kept once, at its first place: "tags,merge,tags" gives tags, merge.
    if (std::find(capabilities.begin(), capabilities.end(), capability) == capabilities.end())
      capabilities.push_back(capability);
  }
  return capabilities;
}

}  // namespace

Result<std::string> prompt_line(const TerminalPort& terminal, std::string_view label,
                                std::string_view default_value) {
  std::string question(label);
  // With a default the question reads "Icon key (…) [auto] (auto): "; without one, "Persona slug:
  // ".
  if (!default_value.empty()) question += " (" + std::string(default_value) + ")";
  question += ": ";
  // A question that cannot be shown fails like one that cannot be answered:
  // either way the value was never obtained.
  Result<std::optional<std::string>> answer = terminal.prompt(question);
  if (!answer) return std::move(answer).error().context("read " + std::string(label));
  // Ctrl-D, or a script with fewer answers than questions, is no consent to
  // the default: only Enter takes it.
  if (!*answer) return no_answer("\"" + std::string(label) + "\"");
  std::string_view trimmed = trim_white_space(**answer);
  // A blank answer yields the default, which is empty for the required fields, so
  // require_create_field is the one to refuse it.
  if (trimmed.empty()) return std::string(default_value);
  return std::string(trimmed);
}

Result<std::string> require_create_field(const TerminalPort& terminal,
                                         const std::optional<std::string>& given, bool wizard,
                                         std::string_view label, std::string_view name) {
  // A given value of only white space counts as absent and falls through to the prompt or to the
  // error.
  if (given) {
    std::string_view trimmed = trim_white_space(*given);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (!wizard)
    return Error("missing " + std::string(name) +
                 "; pass --wizard to be prompted or supply it explicitly");
  // Prompted with no default, so a blank answer comes back empty and is refused on the next line.
  ORVEL_ASSIGN_OR_RETURN(std::string answer, prompt_line(terminal, label, ""));
  if (answer.empty()) return Error(std::string(label) + " is required");
  return answer;
}

Result<PersonaCreateInput> run_persona_create_wizard(const cli::PersonaCreateArgs& args,
                                                     const TerminalPort& terminal) {
  // Checked before any field, so the conflicting flags never lead to a prompt.
  if (args.wizard && args.no_input) return Error("--wizard cannot be combined with --no-input");
  PersonaCreateInput input;
  // The three required fields are asked in this order, each only when its argument is absent or
  // blank; the first failure stops the rest.
  ORVEL_ASSIGN_OR_RETURN(input.slug, require_create_field(terminal, args.slug, args.wizard,
                                                          "Persona slug", "slug"));
  ORVEL_ASSIGN_OR_RETURN(input.display_name,
                         require_create_field(terminal, args.display_name, args.wizard,
                                              "Display name", "--display-name"));
  ORVEL_ASSIGN_OR_RETURN(input.email, require_create_field(terminal, args.email, args.wizard,
                                                           "Persona email", "--email"));
  // Copied first so that without --wizard the input holds exactly what was given; the wizard
  // branch below only fills what the arguments left unset.
  input.icon_key = args.icon;
  input.git_cert_key_path = args.git_cert_key_path;
  input.merge_grants = args.merge_grants;
  input.merge_all_current_repos = args.merge_all_current_repos;
  input.client_operation_id = args.client_operation_id;

  if (args.wizard) {
    if (!args.icon) {
      ORVEL_ASSIGN_OR_RETURN(std::string icon,
                             prompt_line(terminal, "Icon key (navigator, scribe, \u2026) [auto]", "auto"));
      // Lower-cased before the comparison, so "AUTO" also leaves icon_key unset; any other answer
      // is stored lower-cased.
      icon = ascii_lower(icon);
      if (icon != "auto") input.icon_key = std::move(icon);
    }
    if (!args.git_cert_key_path) {
      ORVEL_ASSIGN_OR_RETURN(
          std::string path, prompt_line(terminal, "Git certificate key path [defer/<path>]", "defer"));
      // Both the default "defer" and "none" leave the path unset; any other answer is kept as
      // typed, trimmed only.
      if (path != "defer" && path != "none") input.git_cert_key_path = std::move(path);
    }
    // Asked only when neither grant flag was given.
    if (!args.merge_all_current_repos && args.merge_grants.empty()) {
      ORVEL_ASSIGN_OR_RETURN(
          std::string grants,
          prompt_line(terminal, "Merge grants [none/all/comma-separated repos]", "none"));
      if (grants == "all") {
        input.merge_all_current_repos = true;
      } else if (grants != "none") {
        // Repositories are taken as typed, with no check of the owner/name form and duplicates
        // kept.
        input.merge_grants = comma_pieces(grants);
      }
    }
  }

  // Without the flag and without --wizard, git_identity keeps its default, kNone.
  if (args.git_identity) {
    input.git_identity = *args.git_identity;
  } else if (args.wizard) {
    ORVEL_ASSIGN_OR_RETURN(
        std::string scope, prompt_line(terminal, "Git identity [none/repo/worktree/global]", "none"));
    // Unlike capabilities, the scope is looked up as typed, without lower-casing; an answer
    // outside the set fails the whole wizard.
    std::optional<std::size_t> index = cli::value_set<cli::GitIdentityScope>().find(scope);
    if (!index) return Error("unknown Git identity scope: " + scope);
    input.git_identity = static_cast<cli::GitIdentityScope>(*index);
  }

  if (!args.capabilities.empty()) {
    input.capabilities = args.capabilities;
  } else if (args.wizard) {
    ORVEL_ASSIGN_OR_RETURN(
        std::string answer,
        prompt_line(terminal, "Capabilities [merge/main-ff/tags/varno-integrator, comma-separated]",
                    "merge"));
    ORVEL_ASSIGN_OR_RETURN(input.capabilities, parse_capabilities(answer));
  }
  // Keeps capabilities non-empty: no flag and no wizard, or a wizard answer of only commas such as
  // " , ", ends as {kMerge}.
  if (input.capabilities.empty()) input.capabilities = {cli::MergeCapability::kMerge};
  return input;
}

}  // namespace orvel
