/*
 * Works out which coding harness runs this command and writes the persona's identity into that
 * harness's configuration, returning notes for the report. A harness passed in is used as given.
 * Otherwise an environment marker picks the claude harness, and failing that the chain of parent
 * processes is walked with `ps`, one process per call, until a known command name turns up. When a
 * harness is known, the write outcome chooses the notes and whether a restart is needed. When none
 * is found, the notes tell the operator to set ORVEL_AGENT by hand.
 */
#include "src/persona/ensure/harness/detect.h"

#include <limits>

#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"
#include "src/persona/ensure/harness/write.h"

namespace orvel {
namespace {

using cli::HarnessKind;

// Enough for any real chain of shells, terminals and multiplexers; a loop
// that `ps` reports wrongly ends here.
constexpr int kMaxAncestors = 24;

// Exact match on the case-folded file name from parse_ps_line, so any name with a suffix or other
// extra text is not a harness.
std::optional<HarnessKind> harness_named(std::string_view name) {
  if (name == "claude") return HarnessKind::kClaude;
  if (name == "codex") return HarnessKind::kCodex;
  if (name == "opencode") return HarnessKind::kOpencode;
  return std::nullopt;
}

// A decimal process id that fits 32 bits, with an optional "+".
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The check runs after every digit, so the 64-bit sum never gets past about ten times 2^32 and
    // cannot overflow. For example, "4294967295" passes, while "4294967296" fails at its last
    // digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

struct PsLine {
  std::uint32_t ppid = 0;
  std::string name;
};

// One line of `ps -o ppid=,comm=`: the parent's id, then the command name,
// which may itself hold blanks. The name is its file name, case-folded, as
// Claude Code shows up as `/usr/local/bin/Claude` on some systems.
std::optional<PsLine> parse_ps_line(std::string_view text) {
  // split starts at the end, so a line with no blank gives the whole text to the ppid and an empty
  // command. For example, "812 /bin/zsh" splits at 3, giving ppid 812 and name "zsh".
  std::size_t pos = 0, split = text.size();
  while (pos < text.size()) {
    const std::size_t at = pos;
    // next_char moves pos past one whole character, and at keeps where that character began, so
    // split lands on the first blank.
    if (is_white_space(next_char(text, pos))) {
      split = at;
      break;
    }
  }
  std::optional<std::uint32_t> ppid = parse_pid(trim_white_space(text.substr(0, split)));
  if (!ppid) return std::nullopt;
  std::string_view command = trim_white_space(text.substr(split));
  if (std::size_t slash = command.rfind('/'); slash != std::string_view::npos) {
    command.remove_prefix(slash + 1);
  }
  return PsLine{*ppid, ascii_lower(command)};
}

// Asks `ps` about a single process; any failure reads as no answer, which ends the ancestry walk.
std::optional<PsLine> ps(const EnvPort& env, std::uint32_t pid) {
  ProcessRequest request;
  request.argv = {"ps", "-o", "ppid=,comm=", "-p", std::to_string(pid)};
  // When PATH is set, it is the only variable handed to the child.
  if (std::optional<std::string> path = env.var_os("PATH")) request.env = {{"PATH", *path}};
  request.stdin_mode = StdinMode::Null;
  request.stdout_mode = OutputMode::Capture;
  request.stderr_mode = OutputMode::Null;
  Result<ProcessOutput> output = run_process(request);
  // A launch error, a nonzero exit or blank output all count as no line.
  if (!output || !output->success()) return std::nullopt;
  const std::string text = utf8_lossy(output->out);
  std::string_view line = trim_white_space(text);
  if (line.empty()) return std::nullopt;
  return parse_ps_line(line);
}

// The running session acts as the persona already.
bool session_is(const EnvPort& env, std::string_view slug) {
  // Unset, non-UTF-8 or blank values never count as acting as the persona.
  std::optional<std::string> agent = env.var_os("ORVEL_AGENT");
  if (!agent || !is_valid_utf8(*agent)) return false;
  std::string_view trimmed = trim_white_space(*agent);
  return !trimmed.empty() && trimmed == slug;
}

bool claude_code_marker(const EnvPort& env) {
  // CLAUDECODE counts when it holds anything but blanks or "0"; CLAUDE_CODE_ENTRYPOINT counts
  // whenever it is present, even when empty.
  if (std::optional<std::string> on = env.var_os("CLAUDECODE"); on && is_valid_utf8(*on)) {
    std::string_view trimmed = trim_white_space(*on);
    if (!trimmed.empty() && trimmed != "0") return true;
  }
  return env.var_os("CLAUDE_CODE_ENTRYPOINT").has_value();
}

// The harness whose recipe a slug names, when it names one.
std::optional<std::string_view> recipe_of_slug(std::string_view slug) {
  // Three slugs lead to the claude recipe; this only feeds the hint text and picks no harness.
  if (slug == "claude" || slug == "claude-code" || slug == "claude-cloud") return "claude";
  if (slug == "codex") return "codex";
  if (slug == "opencode") return "opencode";
  return std::nullopt;
}

// The restart note is left out when the running session already has ORVEL_AGENT set to this slug,
// since that session already acts as the persona.
HarnessIdentityOutcome not_recognized(std::string_view slug, bool session_acts) {
  const std::string s(slug);
  std::string hint;
  if (std::optional<std::string_view> recipe = recipe_of_slug(slug)) {
    hint = " (slug '" + s + "' maps to the " + std::string(*recipe) + " recipe)";
  }
  HarnessIdentityOutcome outcome;
  outcome.notes.push_back("Harness not recognized: no automated identity recipe" + hint +
                          ". Persona '" + s + "' is fully provisioned; set ORVEL_AGENT=" + s +
                          " in your harness config using the documented recipes "
                          "(personas-and-teams docs, §3.8).");
  if (!session_acts) {
    outcome.notes.push_back("RESTART REQUIRED after you set ORVEL_AGENT=" + s +
                            ": the env var reaches only sessions started after the config write"
                            " — start a new session so later commands act as the persona.");
  }
  return outcome;
}

std::optional<std::string> resume_command(HarnessKind kind) {
  switch (kind) {
    case HarnessKind::kClaude: return "claude --continue";
    case HarnessKind::kCodex: return "codex resume --last";
    // No resume command, so configured() tells the operator to start a new session instead.
    case HarnessKind::kOpencode: return std::nullopt;
  }
  // Reached only for a value outside the enum.
  return std::nullopt;
}

// Writes once, then turns the write outcome into notes. Only kWritten sets configured,
// restart_required and a resume command, while kind and config_path are filled in whatever the
// outcome.
HarnessIdentityOutcome configured(HarnessKind kind, std::string_view slug, const EnvPort& env) {
  const HarnessWriteOutcome written = write_harness_identity(kind, slug, env);
  const std::string s(slug), name = cli::value_name(kind), path = written.path;
  HarnessIdentityOutcome outcome;
  outcome.kind = kind;
  outcome.config_path = path;
  switch (written.kind) {
    case HarnessWriteOutcome::Kind::kWritten:
      outcome.resume_command = resume_command(kind);
      outcome.configured = true;
      outcome.restart_required = true;
      outcome.notes = {
          "Harness identity written: ORVEL_AGENT=" + s + " in " + path + " (" + name + ").",
          "RESTART REQUIRED: ORVEL_AGENT reaches only sessions started after this write. "
          "Provisioning is complete; restart the " + name +
              " session so later commands act as the persona.",
          outcome.resume_command
              ? "Continue with: " + *outcome.resume_command
              : "This harness has no resume verb — start a new " + name + " session.",
      };
      break;
    case HarnessWriteOutcome::Kind::kAlreadySet:
      outcome.notes = {session_is(env, slug)
                           ? "Identity active this session (ORVEL_AGENT=" + s + "); " + path +
                                 " already correct."
                           : "Harness identity already set: ORVEL_AGENT=" + s + " in " + path +
                                 " (" + name + ")."};
      break;
    // A different existing ORVEL_AGENT is left untouched, and the note names both values.
    case HarnessWriteOutcome::Kind::kOperatorValue:
      outcome.notes = {"OPERATOR ACTION: " + path + " sets ORVEL_AGENT=" + written.existing +
                       ", not " + s + " — this is operator config, left untouched. Persona '" + s +
                       "' is provisioned and its credential is usable; identity routing stays on '" +
                       written.existing + "' until you reconcile the value."};
      break;
    case HarnessWriteOutcome::Kind::kFailed:
      outcome.notes = {"harness identity config not written (" + name + "): " + written.error +
                       "; the credential is usable, but set ORVEL_AGENT yourself so later "
                       "commands route as the persona."};
      break;
  }
  return outcome;
}

}  // namespace

// Starts with pid itself and stops at pid 0 or 1, at a failed `ps`, at a process that names itself
// as parent, or after kMaxAncestors steps. For example, pid 500 (zsh, ppid 400) then pid 400
// (claude) gives kClaude on the second call.
std::optional<HarnessKind> harness_from_ancestry(const EnvPort& env, std::uint32_t pid) {
  for (int examined = 0; examined < kMaxAncestors; ++examined) {
    if (pid == 0 || pid == 1) return std::nullopt;
    std::optional<PsLine> line = ps(env, pid);
    if (!line) return std::nullopt;
    if (std::optional<HarnessKind> kind = harness_named(line->name)) return kind;
    // Without this check, a process that reports itself as its own parent would be asked about
    // again on every step.
    if (line->ppid == pid) return std::nullopt;
    pid = line->ppid;
  }
  return std::nullopt;
}

std::optional<HarnessKind> detect_harness(const EnvPort& env, std::uint32_t parent_pid) {
  // The marker is checked first because it costs no subprocess, while the ancestry walk may run
  // `ps` up to kMaxAncestors times.
  if (claude_code_marker(env)) return HarnessKind::kClaude;
  // Tests of the binary run under whatever harness runs the test suite.
  if (env.var_os("ORVEL_TEST_DISABLE_HARNESS_ANCESTRY")) return std::nullopt;
  return harness_from_ancestry(env, parent_pid);
}

HarnessIdentityOutcome configure_harness_identity(bool no_harness_config,
                                                  std::optional<HarnessKind> harness,
                                                  std::string_view slug, const EnvPort& env,
                                                  std::uint32_t parent_pid) {
  // Skips detection and writing altogether; the outcome carries only this note.
  if (no_harness_config) {
    HarnessIdentityOutcome outcome;
    outcome.notes = {"--no-harness-config: harness identity config not written"};
    return outcome;
  }
  // Detection runs only when no harness was passed in.
  if (!harness) harness = detect_harness(env, parent_pid);
  if (!harness) return not_recognized(slug, session_is(env, slug));
  return configured(*harness, slug, env);
}

}  // namespace orvel
