#include "src/persona/ensure/ensure.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/async/ready.h"
#include "lib/base/json/lenient_member.h"
#include "lib/base/line_text.h"
#include "lib/base/said_on_signal.h"
#include "lib/base/shell_quote.h"
#include "lib/base/utf8.h"
#include "src/client/response.h"
#include "src/config/base_url.h"
#include "src/config/credential.h"
#include "src/config/credential_store.h"
#include "src/config/stored_config.h"
#include "src/config/token.h"
#include "src/persona/ensure/confirm.h"
#include "src/persona/ensure/lookup.h"
#include "src/persona/ensure/report.h"
#include "src/persona/ensure/tokens.h"
#include "src/persona/ensure/user_token.h"
#include "src/program/agent_environment.h"
#include "src/sys/git_config.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;
// Named here because the `json` flag of the report hides the namespace.
using json::string_member;
using json::string_member_or;

Error archived_error(const std::string& slug) {
  return Error("persona '" + slug + "' is archived; run: orvel persona unarchive " + slug);
}

// Ensure never changes an existing persona's address; it only says when the
// address no longer follows the policy.
void warn_email_drift(const EnsureContext& context, const PersonaRow& row, Output& err) {
  Result<std::optional<PersonaEmailConfig>> loaded = load_personas_config();
  std::optional<PersonaEmailConfig> config = loaded ? std::move(*loaded) : std::nullopt;
  bool configured = config && (config->template_ || config->by_slug.count(row.slug) > 0);
  if (!context.args.email && !configured) return;
  std::string policy = persona_email_policy(row.slug, context.args.email, config, "");
  if (ascii_lower(trim_white_space(policy)) == ascii_lower(trim_white_space(row.email))) return;
  (void)err.write_line("warning: persona '" + row.slug + "' email is '" + row.email + "' but policy resolves to '" +
                       policy +
                       "'; ensure does not change an existing persona's email \xE2\x80\x94 update it deliberately "
                       "if intended.");
}

boost::asio::awaitable<Result<std::string>> creation_email(const EnsureContext& context, const std::string& slug,
                                                           const std::optional<PersonaEmailConfig>& config) {
  if (context.args.email) co_return persona_email_policy(slug, context.args.email, config, "");
  if (config && persona_email(*config, slug)) co_return persona_email_policy(slug, std::nullopt, config, "");
  RequestPath path = {"api", "me", "settings"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await context.client.get(std::move(path)));
  if (response.status != 200) co_return api_status_error(response);
  const std::string* email = json::string_member(response.body, "email");
  if (email == nullptr) co_return Error("/api/me/settings response missing email");
  co_return persona_email_policy(slug, std::nullopt, config, *email);
}

bool slug_taken(const ApiResponse& response) {
  if (response.status != 409) return false;
  const Json* error = json::object_member(response.body, "error");
  const std::string* message = error ? json::string_member(*error, "message") : nullptr;
  return message != nullptr && *message == "persona_slug_taken";
}

boost::asio::awaitable<Result<EnsuredPersona>> post_new_persona(
    const EnsureContext& context, const std::string& slug, std::unique_ptr<std::optional<PersonaEmailConfig>> loaded) {
  const std::optional<PersonaEmailConfig>& config = *loaded;
  std::string display_name = context.args.display_name ? *context.args.display_name : display_name_from_slug(slug);
  ORVEL_CO_ASSIGN_OR_RETURN(std::string email, co_await creation_email(context, slug, config));
  Json body = {{"slug", slug}, {"display_name", display_name}, {"email", email}};
  if (context.args.icon) body["icon_key"] = *context.args.icon;
  RequestPath path = {"api", "me", "personas"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await context.client.post(std::move(path), std::move(body)));
  if (is_success(response.status)) {
    const std::string* id = json::string_member(response.body, "id");
    // The persona exists now; a second run finds it by its slug and goes on.
    if (id == nullptr)
      co_return Error("persona " + slug + " was created (" + std::string(response.service) + " answered " +
                      std::to_string(response.status) + "), but its reply named no id; `" +
                      shell_arguments({"orvel", "persona", "ensure", slug}) + "` finds it and finishes");
    co_return EnsuredPersona{*id, slug};
  }
  if (!slug_taken(response)) co_return api_status_error(response);
  // Another run created it first, outside this machine's lock.
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<PersonaRow> row, co_await find_persona_by_slug(context.client, slug));
  if (!row) co_return vanished_after_race_error(slug);
  if (row->archived) co_return archived_error(slug);
  co_return EnsuredPersona{row->id, row->slug};
}

// g++ 12: see lib/base/async/COROUTINES.md, rules 2 and 3.
boost::asio::awaitable<Result<EnsuredPersona>> create_persona(const EnsureContext& context,
                                                              const std::string& slug) {
  Result<std::optional<PersonaEmailConfig>> config = load_personas_config();
  if (!config) return async::ready(Result<EnsuredPersona>(std::move(config).error()));
  return post_new_persona(context, slug,
                          std::make_unique<std::optional<PersonaEmailConfig>>(std::move(config).value()));
}

boost::asio::awaitable<Result<EnsuredPersona>> find_or_create(const EnsureContext& context,
                                                              const std::string& slug, Output& err) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<PersonaRow> row, co_await find_persona_by_slug(context.client, slug));
  if (!row) co_return co_await create_persona(context, slug);
  if (row->archived) co_return archived_error(slug);
  warn_email_drift(context, *row, err);
  co_return EnsuredPersona{row->id, row->slug};
}

// Success when the address is verified; the pending report's error when not.
boost::asio::awaitable<Status> ensure_verified(const EnsureContext& context, const EnsuredPersona& persona,
                                               bool json, Output& out) {
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<PersonaRow> row,
                            co_await find_persona_by_slug(context.client, persona.slug));
  if (!row) co_return vanished_before_verification_error(persona.slug);
  if (row->email_verified) co_return Status{};
  RequestPath path = {"api", "me", "personas", persona.id, "email-verification"};
  ORVEL_CO_ASSIGN_OR_RETURN(ApiResponse response, co_await context.client.post(std::move(path), Json::object()));
  if (!is_success(response.status)) co_return api_status_error(response);
  const std::string* status = string_member(response.body, "status");
  if (status != nullptr && *status == "verified") co_return Status{};
  VerificationPending pending;
  pending.email = string_member_or(response.body, "email", row->email);
  co_return report_verification_pending(persona, pending, json, out);
}

// The persona's stored credential; none when nothing is stored.
Result<std::optional<Credential>> stored_persona_credential(const std::string& slug) {
  ORVEL_ASSIGN_OR_RETURN(LoadedCredential loaded, load_credential(slug));
  if (auto* gap = std::get_if<CredentialGap>(&loaded)) {
    if (*gap == CredentialGap::Locked) return Error(missing_credential_error(*gap, slug));
    return std::optional<Credential>();
  }
  return std::optional<Credential>(std::move(std::get<Credential>(loaded)));
}

// The parent mint is sent with the user's token stored when the store's
// locks are taken: a run that waited there behind a renewal or a sign-out
// never mints with the token it read before.
// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Result<KeptPersonaToken>> mint_and_store(EnsureContext& context, const EnsuredPersona& persona,
                                                                const std::optional<Credential>& previous) {
  using Kept = Result<KeptPersonaToken>;
  std::optional<HeldCredentialStore> held;
  if (!context.args.no_store) {
    Result<HeldCredentialStore> taken = HeldCredentialStore::take();
    if (!taken) return async::ready(Kept(std::move(taken).error()));
    Result<std::string> parent = token_stored_now(std::nullopt, &*taken);
    if (!parent) return async::ready(Kept(std::move(parent).error()));
    context.client.set_token(std::move(*parent));
    held.emplace(std::move(*taken));
  }
  return mint_and_keep(mint_persona_token_as_parent(context, persona), persona.slug, context.auth_base_url, previous,
                       context.args.no_store, std::move(held));
}

// The coroutines below borrow the credentials their caller loaded.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
boost::asio::awaitable<Result<EnsuredToken>> mint_token(EnsureContext& context, const EnsuredPersona& persona,
                                                       const std::optional<Credential>& stored,
                                                       std::vector<std::string>& warnings) {
  ORVEL_CO_ASSIGN_OR_RETURN(KeptPersonaToken kept, co_await mint_and_store(context, persona, stored));
  // What a run stopped at the user token's lock has done, for its error.
  const std::string slug = one_line(persona.slug);
  std::string done = "the token of persona " + slug + " is stored";
  if (context.args.no_store)
    done = "a token was minted for persona " + slug + " and, as --no-store asked, stored nowhere; " +
           revoke_hint(kept.credential.token_id.value_or(""), persona.slug);
  auto renewing = renew_user_token_if_due(context, std::move(done));
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string> note, co_await std::move(renewing));
  if (note) warnings.push_back(std::move(*note));
  co_return ensured_token_summary(kept.by_another_run ? "reused" : "minted", kept.credential);
}

// Never falls back to the parent: a persona that cannot renew itself is a
// fault to look at, not to paper over.
boost::asio::awaitable<Result<EnsuredToken>> self_renew_token(const EnsureContext& context,
                                                             const EnsuredPersona& persona,
                                                             const Credential& stored) {
  auto keeping = mint_and_keep(self_renew_persona_token(context.args.ttl_days, persona, stored), persona.slug,
                               context.auth_base_url, stored, context.args.no_store);
  ORVEL_CO_ASSIGN_OR_RETURN(KeptPersonaToken kept, co_await std::move(keeping));
  co_return ensured_token_summary(kept.by_another_run ? "reused" : "self_renewed", kept.credential);
}

// A live token for the persona, renewed or replaced only when it has to be.
boost::asio::awaitable<Result<EnsuredToken>> ensure_token(EnsureContext& context,
                                                         const EnsuredPersona& persona,
                                                         const std::optional<Credential>& stored,
                                                         std::vector<std::string>& warnings) {
  switch (persona_token_action(stored, unix_now(), context.args.renew_within_days)) {
    case TokenAction::kMint:
      return mint_token(context, persona, stored, warnings);
    case TokenAction::kSelfRenew:
      return self_renew_token(context, persona, *stored);
    case TokenAction::kReuse:
      break;
  }
  return async::ready(Result<EnsuredToken>(ensured_token_summary("reused", *stored)));
}

// Replaces a rejected reused token once and asks again; none when the
// re-mint failed (the warning says so).
boost::asio::awaitable<std::optional<Result<Confirmation>>> remint_and_reconfirm(
    EnsureContext& context, const EnsuredPersona& persona, const std::optional<Credential>& previous,
    EnsuredToken& token, std::vector<std::string>& warnings) {
  auto minting = mint_token(context, persona, previous, warnings);
  Result<EnsuredToken> minted = co_await std::move(minting);
  // Ctrl-C at a lock the re-mint waited for ends the run.
  if (!minted && minted.error().stopped_at_ctrl_c()) co_return Result<Confirmation>(std::move(minted).error());
  if (!minted) {
    warnings.push_back("re-mint after token rejection failed: " + minted.error().message());
    co_return std::nullopt;
  }
  token = std::move(*minted);
  warnings.push_back(
      "stored persona token was rejected at Tindrel (revoked/invalid); re-minted via the parent credential");
  auto confirming = confirm_persona_token(persona, token);
  co_return co_await std::move(confirming);
}

// The whoami body, or none with a warning. A reused token that the service
// rejects is replaced once; only Ctrl-C at that re-mint's lock wait fails.
boost::asio::awaitable<Result<std::optional<Json>>> confirm(EnsureContext& context,
                                                            const EnsuredPersona& persona, EnsuredToken& token,
                                                            std::vector<std::string>& warnings) {
  auto confirming = confirm_persona_token(persona, token);
  Result<Confirmation> confirmed = co_await std::move(confirming);
  if (confirmed && std::holds_alternative<TokenRejected>(*confirmed) && std::string_view(token.action) == "reused") {
    Result<std::optional<Credential>> previous = stored_persona_credential(persona.slug);
    if (!previous) {
      warnings.push_back("re-mint after token rejection failed: " + previous.error().message());
    } else {
      auto retrying = remint_and_reconfirm(context, persona, *previous, token, warnings);
      if (std::optional<Result<Confirmation>> again = co_await std::move(retrying)) confirmed = std::move(*again);
    }
  }
  if (!confirmed && confirmed.error().stopped_at_ctrl_c()) co_return std::move(confirmed).error();
  if (!confirmed) {
    warnings.push_back("end-to-end whoami confirmation failed: " + confirmed.error().message());
    co_return std::optional<Json>();
  }
  if (auto* rejected = std::get_if<TokenRejected>(&*confirmed)) {
    warnings.push_back("end-to-end whoami confirmation failed: " + rejected->error.message());
    co_return std::optional<Json>();
  }
  co_return std::optional<Json>(std::move(std::get<Json>(*confirmed)));
}

// What a run holds from the lock to the report.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct LockedRun {
  LockFile lock;
  EnsureContext context;
  std::string slug;
  mutable FdOutput err{STDERR_FILENO};
};

// A signal lets the write under way finish, and says what Git's
// configuration then holds: a stop between the helper's two entries leaves
// the empty one alone.
Result<GitCredentialHelperOutcome> point_git_at_helper() {
  GitConfigChange change("stopped: Git's configuration unchanged");
  const OsGitConfig git(change, "`orvel auth setup-git`");
  SaidOnSignal said([&change] { return change.line(); });
  return setup_git_credential_helper(git, false);
}

// Steps that never fail, then the report.
Status finish(const LockedRun& run, const EnsuredPersona& persona, EnsuredToken token, std::optional<Json> whoami,
              std::vector<std::string> warnings, bool json, Output& out) {
  GitHelperResult git_helper = std::string();
  if (Result<GitCredentialHelperOutcome> helper = point_git_at_helper(); helper) {
    git_helper = *helper;
  } else {
    git_helper = helper.error().message();
  }
  const EnsureContext& context = run.context;
  HarnessIdentityOutcome harness = configure_harness_identity(
      context.args.no_harness_config, context.args.harness, persona.slug, os_env(),
      static_cast<std::uint32_t>(::getppid()));
  EnsureReady ready{context, persona, std::move(token), std::move(whoami), std::move(warnings),
                    std::move(git_helper), std::move(harness)};
  return report_ensure_result(ready, json, out, run.err);
}

// The steps after the lock; the lock is held until the report is written.
// g++ 12: see lib/base/async/COROUTINES.md, rule 3.
boost::asio::awaitable<Status> token_and_report(LockedRun& run, const EnsuredPersona& persona,
                                                const std::optional<Credential>& stored, bool json,
                                                Output& out) {
  EnsureContext& context = run.context;
  std::vector<std::string> warnings;
  auto tokening = ensure_token(context, persona, stored, warnings);
  ORVEL_CO_ASSIGN_OR_RETURN(EnsuredToken token, co_await std::move(tokening));
  auto confirming = confirm(context, persona, token, warnings);
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<Json> whoami, co_await std::move(confirming));

  co_return finish(run, persona, std::move(token), std::move(whoami), std::move(warnings), json, out);
}

boost::asio::awaitable<Status> ensure_locked(std::unique_ptr<LockedRun> run, bool json, Output& out) {
  auto finding = find_or_create(run->context, run->slug, run->err);
  ORVEL_CO_ASSIGN_OR_RETURN(EnsuredPersona persona, co_await std::move(finding));
  auto verifying = ensure_verified(run->context, persona, json, out);
  ORVEL_CO_TRY(co_await std::move(verifying));
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<Credential> stored, stored_persona_credential(persona.slug));
  auto finishing = token_and_report(*run, persona, stored, json, out);
  co_return co_await std::move(finishing);
}

}  // namespace

TokenAction persona_token_action(const std::optional<Credential>& stored, std::uint64_t now,
                                 std::uint64_t renew_within_days) {
  if (!stored || trim_white_space(stored->access_token).empty()) return TokenAction::kMint;
  if (stored->access_expires_at != 0 && stored->access_expires_at <= now) return TokenAction::kMint;
  if (renewal_due(stored->access_expires_at, now, renew_within_days)) return TokenAction::kSelfRenew;
  return TokenAction::kReuse;
}

boost::asio::awaitable<Status> run_persona_ensure(RunContext& run, cli::PersonaEnsureArgs args) {
  FdOutput err(STDERR_FILENO);
  Result<std::string> slug = resolve_ensure_slug(args, os_env(), err);
  if (!slug) return async::ready(Status(std::move(slug).error()));
  // The slug names the lock file and the credential entry.
  Status allowed = check_persona_slug(*slug);
  if (allowed) allowed = require_operator(*slug);
  if (allowed) allowed = probe_credential_store(args, *slug);
  if (!allowed) return async::ready(std::move(allowed));
  Result<LockFile> lock = lock_persona_ensure(*slug);
  if (!lock) return async::ready(Status(std::move(lock).error()));
  Result<std::string> auth_base_url = resolve_auth_base_url();
  if (!auth_base_url) return async::ready(Status(std::move(auth_base_url).error()));
  // The run's context keeps a copy of the client for every step after the
  // lock, sending the user's token stored now: the one read at the start may
  // have been renewed or removed by the run this one waited for.
  Result<std::string> parent = token_stored_now(std::nullopt);
  if (!parent) return async::ready(Status(std::move(parent).error()));
  auto locked = std::make_unique<LockedRun>(LockedRun{
      std::move(*lock), EnsureContext{std::move(*auth_base_url), *run.client, std::move(args)},
      std::move(*slug)});
  locked->context.client.set_token(std::move(*parent));
  return ensure_locked(std::move(locked), run.json, run.out);
}

}  // namespace orvel
