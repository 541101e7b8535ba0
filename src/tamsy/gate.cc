/*
 * Renders Tamsy's reply to a quorum start, and the gate's refusal of one, and turns held-back
 * start states into the command's error. render_start_reply picks its text by `state`. "checking",
 * "unavailable" and "revise" each say nothing was enqueued and offer a way on; any other state
 * prints the state and a watch command. Findings go through render_gate_findings, which words each
 * one by the catalog's sentence for its rule. Each runnable command is built only from an id a
 * line shows whole. render_gate_rejection prints either the raw reply or the findings, then
 * returns the refusal error.
 */
#include "src/tamsy/gate.h"

#include <optional>
#include <string>
#include <variant>

#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/overloaded.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum_render.h"

namespace orvel {

namespace {

// Named here because the renderers' `json` flag hides the namespace.
using json::member;
using json::object_member;

// The rating command is offered only when the decision id fits whole; otherwise only the cut id is
// printed.
std::string decision_lines(const std::string& decision_id) {
  std::string text;
  append_line(text, "gate decision: " + cut_line(decision_id));
  if (shown_whole(decision_id))
    append_line(text, "was this advice wrong? orvel tamsy quorum rate " + shell_arguments({decision_id}, "--down"));
  return text;
}

// The command that starts quorum `id` again, or none where a line could
// show `id` only cut: a cut id would name another quorum.
std::optional<std::string> start_command(std::string_view id, std::string_view options = {}) {
  if (!shown_whole(id)) return std::nullopt;
  return one_line("orvel tamsy quorum start " + shell_arguments({id}, options));
}

// `lead` followed by the command that does it, or `without` where there
// is no command to show.
std::string with_command(std::string_view lead, const std::optional<std::string>& command, std::string_view without) {
  // Example: lead "Try again shortly" with a command gives "Try again shortly: orvel tamsy quorum
  // start …" and a newline. With no command, the `without` sentence stands alone, so each
  // `without` carries its own full stop.
  return (command ? std::string(lead) + ": " + *command : std::string(without)) + "\n";
}

// Produces one indented block per suggestion variant. An UnknownSuggestion points the reader to
// --json instead of failing the render.
std::string suggestion_line(const GateSuggestionDto& suggestion) {
  return std::visit(
      Overloaded{
          [](const RewordSuggestion& s) {
            std::string text;
            append_labelled_block(text, "    suggested question: ", cut_value(trim_white_space(s.question)));
            return text;
          },
          [](const RecastSuggestion& s) {
            std::string line = "    suggested mode: " + cut_line(mode_label(s.mode));
            if (!s.choices.empty()) {
              line += " (";
              // Choices are joined with ", ". For example, choices {"a", "b"} give "    suggested
              // mode: <label> (a, b)"; with no choices, the parentheses are left out.
              for (std::size_t i = 0; i < s.choices.size(); ++i) line += (i == 0 ? "" : ", ") + cut_line(s.choices[i]);
              line += ")";
            }
            std::string text;
            append_line(text, line);
            return text;
          },
          [](const UnknownSuggestion&) {
            return std::string("    a suggested fix this CLI build cannot render; see --json\n");
          },
      },
      suggestion);
}

Error refused(std::string_view quorum_id, std::string_view message) {
  return Error("quorum " + std::string(quorum_id) + " was refused by the gate: " + std::string(message));
}

}  // namespace

Result<QuorumStartDto> decode_quorum_start(const nlohmann::ordered_json& body) {
  return decode_reply<QuorumStartDto>(body, "payload");
}

Status render_gate_findings(Output& out, const std::vector<GateFindingDto>& findings, const LazyCatalog& catalog) {
  // Empty findings print a placeholder line, so the output still says the answer carried none.
  if (findings.empty()) return out.write("  (no finding was rendered for this answer)\n");
  std::vector<std::string_view> sentences;
  sentences.reserve(findings.size());
  // `sentences` holds views returned by the catalog in the same order as `findings`, so index i of
  // one pairs with index i of the other in the second loop.
  for (const GateFindingDto& finding : findings) {
    ORVEL_ASSIGN_OR_RETURN(std::string_view sentence, finding_sentence(catalog, finding));
    sentences.push_back(sentence);
  }
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const GateFindingDto& finding = findings[i];
    std::string text = "  - ";
    // Only a severity of exactly "reject" gets the blocking mark; every other severity is printed
    // unmarked.
    if (finding.severity == "reject") text += "(blocking) ";
    append_line(text, std::string(sentences[i]));
    append_line(text, "    rule: " + cut_line(finding.rule_id));
    for (const GateSuggestionDto& suggestion : finding.suggestions) text += suggestion_line(suggestion);
    ORVEL_TRY(out.write(text));
  }
  return {};
}

Status render_start_reply(Output& out, const QuorumStartDto& reply, const LazyCatalog& catalog) {
  // Decision lines are built once. They are appended in the checking, unavailable and revise
  // branches (revise only when a decision id is present), but never after the generic state line.
  const std::string decision = reply.decision_id ? decision_lines(*reply.decision_id) : "";
  if (reply.state == "checking") {
    return out.write("quorum " + cut_line(reply.id) +
                     " is being checked: another start owns that check and it is still running.\n" +
                     with_command("nothing is enqueued yet. Re-run to pick up the answer", start_command(reply.id),
                                  "nothing is enqueued yet. Re-run the start to pick up the answer.") +
                     decision);
  }
  if (reply.state == "unavailable") {
    return out.write("quorum " + cut_line(reply.id) +
                     " did NOT start: the gate check could not run.\n" +
                     with_command("the quorum is still a draft and nothing was enqueued. Try again shortly",
                                  start_command(reply.id),
                                  "the quorum is still a draft and nothing was enqueued. Try again shortly.") +
                     decision);
  }
  // Offers two paths. The second path, starting as written with --acknowledge, is runnable only
  // when the decision id itself is shown whole; without a decision id, there is nothing to
  // acknowledge.
  if (reply.state == "revise") {
    ORVEL_TRY(out.write_line("quorum " + cut_line(reply.id) + " did NOT start: the gate asked for a revision."));
    ORVEL_TRY(render_gate_findings(out, reply.findings, catalog));
    std::string text =
        "\nthe draft is unchanged. Two ways forward:\n" +
        with_command("  1. edit the draft, then", start_command(reply.id), "  1. edit the draft, then start it again.");
    if (reply.decision_id) {
      const std::optional<std::string> as_written =
          shown_whole(*reply.decision_id)
              ? start_command(reply.id, shell_option("--acknowledge", *reply.decision_id))
              : std::nullopt;
      text += with_command("  2. start it as written", as_written,
                           "  2. start it as written, acknowledging the gate decision below.");
      text += decision;
    } else {
      text += "  2. (this answer named no decision, so it cannot be acknowledged)\n";
    }
    return out.write(text);
  }
  // Any other state is printed as Tamsy sent it. The watch hint follows only when the quorum id is
  // shown whole.
  ORVEL_TRY(out.write_line("quorum " + cut_line(reply.id) + " is " + cut_line(reply.state)));
  if (!shown_whole(reply.id)) return {};
  return out.write_line("next: orvel tamsy quorum watch " + shell_arguments({reply.id}));
}

// Reads `state` from the raw body rather than from a decoded record, so the plain and --json paths
// fail alike. A missing or non-string state, or any other value, is no error.
std::optional<Error> start_state_error(std::string_view quorum_id, const nlohmann::ordered_json& body) {
  const std::string* state = json::string_member(body, "state");
  if (state == nullptr) return std::nullopt;
  const std::string prefix = "quorum " + std::string(quorum_id) + " did not start: ";
  if (*state == "revise") return Error(prefix + "the gate asked for a revision first.");
  if (*state == "unavailable") return Error(prefix + "the gate check could not run.");
  return std::nullopt;
}

// True only when `error` is an object whose `code` is the string "gate_rejected". A missing object
// or code, or a non-string code, gives false.
bool is_gate_refusal(const nlohmann::ordered_json& body) {
  const nlohmann::ordered_json* error = json::object_member(body, "error");
  const std::string* code = error ? json::string_member(*error, "code") : nullptr;
  return code != nullptr && *code == "gate_rejected";
}

Error gate_refusal_unreadable(std::string_view quorum_id, std::string_view message, const Error& error) {
  return Error("quorum " + std::string(quorum_id) + " was refused by the gate: " + std::string(message) +
               "; its findings could not be read: " + error.message() + "; rerun with --json");
}

Error render_gate_rejection(Output& out, bool json, std::string_view quorum_id, const ApiResponse& reply,
                            const LazyCatalog& catalog) {
  // Under --json, the reply is printed unchanged and the same refusal error is still returned, so
  // the exit status matches the plain output.
  const nlohmann::ordered_json& body = reply.body;
  const std::string message(response_error_message(body));
  if (json) {
    if (Status s = print_reply(out, reply); !s) return std::move(s).error();
    return refused(quorum_id, message);
  }
  if (Status s = out.write_line("quorum " + std::string(quorum_id) + " did NOT start: " + message); !s)
    return std::move(s).error();
  const nlohmann::ordered_json* error = object_member(body, "error");
  // The headline is already printed when `error` or `error.details` turns out to be missing; the
  // result then points to --json instead of showing findings.
  const nlohmann::ordered_json* details = error ? member(*error, "details") : nullptr;
  if (details == nullptr)
    return gate_refusal_unreadable(quorum_id, message, Error("the refusal carried no `error.details`"));
  Result<GateRejectionDto> rejection = decode_reply<GateRejectionDto>(*details, "gate rejection");
  if (!rejection) return gate_refusal_unreadable(quorum_id, message, rejection.error());
  if (Status s = render_gate_findings(out, rejection->findings, catalog); !s) return std::move(s).error();
  // Unlike "revise", this offers no acknowledge path. The decision lines always follow, because
  // the rejection record's decision id is read directly.
  const std::string text = with_command("\na refusal cannot be acknowledged. Edit the draft, then",
                                        start_command(quorum_id),
                                        "\na refusal cannot be acknowledged. Edit the draft, then start it again.") +
                           decision_lines(rejection->decision_id);
  if (Status s = out.write(text); !s) return std::move(s).error();
  // Returned even when every line printed; a refusal never ends in success.
  return refused(quorum_id, message);
}

}  // namespace orvel
