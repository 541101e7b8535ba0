/*
 * Turns the end of a `persona ensure` run into what the user sees. A run stuck on e-mail
 * verification goes to report_verification_pending, which under --json first prints a small
 * document to standard output and then always returns an error carrying the next steps. A ready
 * run goes to report_ensure_result. There the token, when asked for and allowed, is written first
 * on a line of its own. One report then follows, either as text lines or as a single JSON
 * document, both built from the same EnsureReady.
 */
#include "src/persona/ensure/report.h"

#include <utility>

#include "lib/base/line_text.h"
#include "src/client/response.h"
#include "src/config/credential.h"
#include "src/config/credential_store.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

// The persona appears in both the ready and the pending JSON documents with these two keys, in
// this order.
Json persona_json(const EnsuredPersona& persona) { return Json{{"slug", persona.slug}, {"id", persona.id}}; }

// Absent text becomes JSON null rather than a dropped key, so the fields built with it always
// appear.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The string alternative holds why setting up the helper failed; the prefix makes the line read as
// a failure.
std::string git_helper_line(const GitHelperResult& result) {
  if (const auto* outcome = std::get_if<GitCredentialHelperOutcome>(&result)) {
    return git_credential_helper_message(*outcome);
  }
  return "Git credential helper not installed: " + std::get<std::string>(result);
}

// A failure reason has no status of its own, so the JSON status is "failed" and the reason goes
// under "detail".
const char* git_helper_status(const GitHelperResult& result) {
  if (const auto* outcome = std::get_if<GitCredentialHelperOutcome>(&result)) {
    return git_credential_helper_json(*outcome);
  }
  return "failed";
}

// These names match the --harness values; "" appears only for an enum value outside the switch.
const char* harness_name(cli::HarnessKind kind) {
  switch (kind) {
    case cli::HarnessKind::kClaude: return "claude";
    case cli::HarnessKind::kCodex: return "codex";
    case cli::HarnessKind::kOpencode: return "opencode";
  }
  return "";
}

// The token goes to standard output only where nothing could have kept it:
// a store that works has it already, and a printed token lands in logs.
Status print_token(const EnsureReady& ready, Output& out, Output& err) {
  // With --no-store the store is never consulted; otherwise a store that answers means the token
  // was kept there, so printing is refused.
  if (!ready.context.args.no_store) {
    if (Result<CredentialBackend> store = probe_secret_service(); store) {
      return Error(
          "--print-token refused: the OS credential store is available, so the token was stored, not "
          "printed. Use --no-store to opt into printing for headless handoff.");
    }
  }
  // A reused token comes from the store as it was found there, and whatever
  // edited the file was never checked: a control character in it would reach
  // the terminal.
  ORVEL_TRY(check_token(ready.token.token));
  // The warning goes to standard error before the token reaches standard output, and a failed
  // write of it means the token is never printed.
  ORVEL_TRY(err.write_raw(
      "warning: printing a persona token to stdout \xE2\x80\x94 stdout capture (CI logs, transcripts) is a "
      "leak surface; pipe it straight into your secret store.\n"));
  // The trailing newline makes the token the whole first line of standard output, ahead of the
  // report.
  return out.write_raw(ready.token.token + "\n");
}

Status write_text(const EnsureReady& ready, Output& out) {
  std::string text;
  // The action word and expires_at come from the token step; expires_at is printed as a plain
  // integer.
  append_line(text, "Persona '" + ready.persona.slug + "' ready (token " + ready.token.action +
                        ", expires_at=" + std::to_string(ready.token.expires_at) + ").");
  // With no whoami reply the line still appears and reads "NO", so the text report always states
  // the confirmation.
  text += std::string("Acting-as confirmed at Tindrel: ") + (ready.whoami ? "yes" : "NO") + "\n";
  text += "Contract: use this persona credential for everything except managing your own persona.\n";
  // Warnings come before the Git helper line and the harness notes, one per line.
  for (const std::string& warning : ready.warnings) append_line(text, "warning: " + warning);
  append_line(text, git_helper_line(ready.git_helper));
  for (const std::string& note : ready.harness.notes) append_line(text, note);
  return out.write_raw(text);
}

Status write_json(const EnsureReady& ready, Output& out) {
  const HarnessIdentityOutcome& harness = ready.harness;
  // ordered_json keeps the keys in the order written here, so the printed report has a fixed key
  // order.
  Json document = {
      {"status", "ready"},
      {"persona", persona_json(ready.persona)},
      {"token",
       {{"action", ready.token.action},
        {"id", optional_text(ready.token.id)},
        {"prefix", optional_text(ready.token.prefix)},
        {"expires_at", ready.token.expires_at}}},
      {"whoami", ready.whoami ? *ready.whoami : Json(nullptr)},
      {"git_credential_helper",
       {{"status", git_helper_status(ready.git_helper)}, {"detail", git_helper_line(ready.git_helper)}}},
      {"harness",
       {{"kind", harness.kind ? Json(harness_name(*harness.kind)) : Json(nullptr)},
        {"configured", harness.configured},
        {"config_path", optional_text(harness.config_path)},
        {"restart_required", harness.restart_required},
        {"resume_command", optional_text(harness.resume_command)}}},
      {"warnings", ready.warnings},
  };
  return print_json(out, document);
}

}  // namespace

Status report_verification_pending(const EnsuredPersona& persona, const VerificationPending& pending, bool json,
                                   Output& out) {
  if (json) {
    // The document is printed before the error is returned, so a caller reading standard output
    // still gets a status for a run that fails.
    ORVEL_TRY(print_json(out, Json{{"status", "verification_pending"},
                                   {"persona", persona_json(persona)},
                                   {"verification",
                                    {{"status", "verification_pending"},
                                     {"email", pending.email},
                                     {"actor", pending.actor}}}}));
  }
  // The error is returned whether or not JSON was printed, so the exit status marks the run
  // unfinished either way.
  return Error("verification_pending: persona '" + persona.slug + "' needs email " + cut_line(pending.email) +
               " verified. If you can read that mailbox: orvel persona verify " + persona.slug +
               " --token <t>, then re-run ensure. Otherwise the operator must verify it.");
}

Status report_ensure_result(const EnsureReady& ready, bool json, Output& out, Output& err) {
  // A refusal, a rejected stored token or a write failure in print_token ends the run before any
  // report is written.
  if (ready.context.args.print_token) ORVEL_TRY(print_token(ready, out, err));
  return json ? write_json(ready, out) : write_text(ready, out);
}

}  // namespace orvel
