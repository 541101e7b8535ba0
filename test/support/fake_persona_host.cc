/*
 * Plays the auth host's persona endpoints and the review service's `internal/whoami` against
 * in-memory state, so tests can drive a client through create, verify, mint and revoke. The
 * constructor registers handlers on both services. Each handler takes `mutex_`, applies the
 * ended-token rule through `refuse_ended`, then reads or changes `personas_`, the `live_`
 * token-to-slug map and the recorded bodies. Adding a persona, whether from a test or from a
 * create request, also registers that persona's per-id verification and machine-token routes, so
 * those paths answer only once the persona exists. Setters shape the answers to later requests,
 * and getters return copies taken under the lock.
 */
#include "test/support/fake_persona_host.h"

#include <nlohmann/json.hpp>

#include "test/support/fake_auth_host.h"

namespace orvel::testing {

namespace {

using Json = nlohmann::ordered_json;

// Strips a leading "Bearer " from the authorization header. A missing header gives an empty
// string, and a value without that exact, case-sensitive prefix is returned whole: "Bearer abc"
// gives "abc", while "bearer abc" stays as it is.
std::string bearer(const RecordedRequest& request) {
  std::string value = request.header("authorization").value_or("");
  const std::string prefix = "Bearer ";
  return value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : value;
}

}  // namespace

// The handlers capture `this`, so this object must outlive any request either service can still
// answer. `review` is used only here; `auth` is kept for the routes registered later.
FakePersonaHost::FakePersonaHost(FakeService& auth, FakeService& review, std::string account_email)
    : auth_(auth), account_email_(std::move(account_email)) {
  auth.on_request("GET", "/api/me/personas", [this](const RecordedRequest& r) { return list(r); });
  auth.on_request("POST", "/api/me/personas", [this](const RecordedRequest& r) { return create(r); });
  // Answered inline, under the same ended-token check as the other requests of the user's.
  auth.on_request("GET", "/api/me/settings", [this](const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    if (std::optional<FakeReply> refused = refuse_ended(r)) return *refused;
    return FakeReply::json(200, Json{{"email", account_email_}}.dump());
  });
  auth.on_request("POST", "/oauth/revoke", [this](const RecordedRequest& r) { return revoke(r); });
  review.on_request("GET", "/internal/whoami", [this](const RecordedRequest& r) { return whoami(r); });
}

// The routes are registered after `mutex_` is released, so this lock is never held while the
// service takes its own. A persona whose id is already present is appended again and replaces that
// id's routes.
void FakePersonaHost::add_persona(Persona persona) {
  {
    std::lock_guard lock(mutex_);
    personas_.push_back(persona);
  }
  serve_persona_routes(persona);
}

void FakePersonaHost::serve_persona_routes(const Persona& persona) {
  // The id is captured by value because `persona` refers to the caller's copy, which is gone by
  // the time a request arrives.
  std::string base = "/api/me/personas/" + persona.id;
  std::string id = persona.id;
  auth_.on_request("POST", base + "/email-verification",
                   [this, id](const RecordedRequest& r) { return verify(id, r); });
  auth_.on_request("POST", base + "/machine-token",
                   [this, id](const RecordedRequest& r) { return mint(id, r); });
}

// Returns a copy of the first persona with this slug, so later requests do not change what the
// test holds.
std::optional<FakePersonaHost::Persona> FakePersonaHost::persona(const std::string& slug) const {
  std::lock_guard lock(mutex_);
  for (const Persona& p : personas_)
    if (p.slug == slug) return p;
  return std::nullopt;
}

void FakePersonaHost::set_verify_on_request(bool verify) {
  std::lock_guard lock(mutex_);
  verify_on_request_ = verify;
}

void FakePersonaHost::lose_next_create_race() {
  std::lock_guard lock(mutex_);
  lose_race_ = true;
}

void FakePersonaHost::set_mint_expires_at(std::int64_t expires_at) {
  std::lock_guard lock(mutex_);
  mint_expires_at_ = expires_at;
}

void FakePersonaHost::set_next_token(std::string token) {
  std::lock_guard lock(mutex_);
  next_token_ = std::move(token);
}

void FakePersonaHost::set_revoke_status(int status) {
  std::lock_guard lock(mutex_);
  revoke_status_ = status;
}

void FakePersonaHost::set_whoami_rejects_all(bool reject) {
  std::lock_guard lock(mutex_);
  whoami_rejects_all_ = reject;
}

// Clears only the persona tokens in `live_`; the user's token in `live_user_` stays live.
void FakePersonaHost::revoke_all() {
  std::lock_guard lock(mutex_);
  live_.clear();
}

// The flag and the token are set before the renewal route exists, so a renewal arriving at once
// already sees them. Calling this again replaces the live user token.
void FakePersonaHost::end_renewed_tokens(std::string user_token) {
  {
    std::lock_guard lock(mutex_);
    end_renewed_ = true;
    live_user_ = std::move(user_token);
  }
  auth_.on_request("POST", "/api/me/machine-token", [this](const RecordedRequest& r) { return renew_user(r); });
}

std::string FakePersonaHost::live_user_token() const {
  std::lock_guard lock(mutex_);
  return live_user_;
}

std::vector<std::string> FakePersonaHost::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

// An empty `live_user_` (after the user's token was revoked) makes every checked request refused,
// even one without a bearer. Each refusal appends its bearer, so the same token can be listed
// several times.
std::optional<FakeReply> FakePersonaHost::refuse_ended(const RecordedRequest& request) {
  if (!end_renewed_) return std::nullopt;
  const std::string token = bearer(request);
  if (!live_user_.empty() && token == live_user_) return std::nullopt;
  refused_.push_back(token);
  return FakeReply::json(401, R"({"message":"invalid token"})");
}

FakeReply FakePersonaHost::renew_user(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (std::optional<FakeReply> refused = refuse_ended(request)) return *refused;
  // The counter starts at 0, so the first renewal hands out "user-tok-2" and "ut-2", as if the
  // starting token were number 1. The new token replaces `live_user_`, so the bearer just used is
  // refused from then on.
  const int n = ++user_renewals_;
  live_user_ = "user-tok-" + std::to_string(n + 1);
  return FakeReply::json(200, Json{{"id", "ut-" + std::to_string(n + 1)},
                                   {"token", live_user_},
                                   {"token_prefix", "ut"},
                                   {"expires_at", days_from_now(30)}}
                                  .dump());
}

std::vector<std::string> FakePersonaHost::create_bodies() const {
  std::lock_guard lock(mutex_);
  return create_bodies_;
}

std::vector<FakePersonaHost::Mint> FakePersonaHost::mints() const {
  std::lock_guard lock(mutex_);
  return mints_;
}

std::vector<std::vector<std::pair<std::string, std::string>>> FakePersonaHost::revocations() const {
  std::lock_guard lock(mutex_);
  return revocations_;
}

bool FakePersonaHost::live(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return live_.count(token) > 0;
}

FakeReply FakePersonaHost::list(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (std::optional<FakeReply> refused = refuse_ended(request)) return *refused;
  // Verification and archiving are reported as a fixed timestamp string or JSON null, so a client
  // can only test whether they are present.
  Json rows = Json::array();
  for (const Persona& p : personas_) {
    rows.push_back(Json{{"id", p.id},
                        {"slug", p.slug},
                        {"email", p.email},
                        {"email_verified_at", p.verified ? Json("2026-01-01T00:00:00Z") : Json(nullptr)},
                        {"archived_at", p.archived ? Json("2026-01-02T00:00:00Z") : Json(nullptr)}});
  }
  return FakeReply::json(200, rows.dump());
}

FakeReply FakePersonaHost::create(const RecordedRequest& request) {
  // A body that is an object but lacks `slug` or `email` gives empty strings for them; the raw
  // body is recorded as sent either way.
  Json body = Json::parse(request.body, nullptr, false);
  Persona persona;
  bool lost_race;
  {
    std::lock_guard lock(mutex_);
    if (std::optional<FakeReply> refused = refuse_ended(request)) return *refused;
    create_bodies_.push_back(request.body);
    // `next_` is shared with mints. Starting from 1, a first create gives "p-1", a mint after it
    // gets number 2 ("persona-tok-2"), and the next create gives "p-3".
    persona.id = "p-" + std::to_string(next_++);
    persona.slug = body.value("slug", "");
    persona.email = body.value("email", "");
    // The flag is consumed here, so only the very next create loses the race.
    lost_race = lose_race_;
    lose_race_ = false;
  }
  // Called after the lock is released, since `add_persona` takes `mutex_` itself and `std::mutex`
  // is not recursive. A lost race still adds the persona, so a list that follows the 409 shows it.
  add_persona(persona);
  if (lost_race) return FakeReply::json(409, R"({"error":{"message":"persona_slug_taken"}})");
  return FakeReply::json(200, Json{{"id", persona.id}}.dump());
}

// Without `verify_on_request_` the persona keeps its state, so one already verified still answers
// "verified". An id not in the list gets 404.
FakeReply FakePersonaHost::verify(const std::string& id, const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (std::optional<FakeReply> refused = refuse_ended(request)) return *refused;
  for (Persona& p : personas_) {
    if (p.id != id) continue;
    if (verify_on_request_) p.verified = true;
    return FakeReply::json(200, Json{{"status", p.verified ? "verified" : "pending"}, {"email", p.email}}.dump());
  }
  return FakeReply::json(404, R"({"message":"no such persona"})");
}

void FakePersonaHost::on_mint(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  mint_hook_ = std::move(hook);
}

FakeReply FakePersonaHost::mint(const std::string& id, const RecordedRequest& request) {
  // The hook is copied out and run without `mutex_`, so it may call this object's setters and
  // getters without deadlocking.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = mint_hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  std::string slug;
  // The last persona with this id gives the slug. An unknown id leaves the slug empty, and a token
  // is still minted for it.
  for (const Persona& p : personas_)
    if (p.id == id) slug = p.slug;
  if (end_renewed_) {
    // The persona renews itself with its own token, which ends with it.
    auto own = live_.find(bearer(request));
    // A persona token may renew only its own persona: that token is ended and replaced. Any other
    // bearer goes through the user-token check, so the user's live token is accepted and anything
    // else gets 401.
    if (own != live_.end() && own->second == slug) {
      live_.erase(own);
    } else if (std::optional<FakeReply> refused = refuse_ended(request)) {
      return *refused;
    }
  }
  int n = next_++;
  // A token text set by the test is used once and cleared right after; the bearer and body are
  // recorded as sent.
  Mint minted{id, bearer(request), request.body, next_token_.value_or("persona-tok-" + std::to_string(n))};
  next_token_.reset();
  mints_.push_back(minted);
  // Entering the token in `live_` is what lets whoami accept it. Minting the same text again only
  // remaps it to this slug.
  live_[minted.token] = slug;
  return FakeReply::json(200, Json{{"token", minted.token},
                                   {"id", "mt-" + std::to_string(n)},
                                   {"token_prefix", "pt" + std::to_string(n)},
                                   {"expires_at", mint_expires_at_}}
                                  .dump());
}

// The bearer is not checked here, and the form is recorded whatever the status. Only a 200 removes
// tokens, and every `token` field counts, so a form naming two tokens ends both. Revoking the
// user's live token empties `live_user_`.
FakeReply FakePersonaHost::revoke(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto form = decode_form(request.body);
  revocations_.push_back(form);
  if (revoke_status_ == 200) {
    for (const auto& [key, value] : form) {
      if (key != "token") continue;
      live_.erase(value);
      if (value == live_user_) live_user_.clear();
    }
  }
  return FakeReply::json(revoke_status_, "{}");
}

FakeReply FakePersonaHost::whoami(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // The slug stored with the token gives the persona id by a scan; when no persona has that slug,
  // the id is empty. `whoami_rejects_all_` refuses even a live token.
  auto it = live_.find(bearer(request));
  if (it == live_.end() || whoami_rejects_all_) return FakeReply::json(401, R"({"message":"invalid token"})");
  std::string id;
  for (const Persona& p : personas_)
    if (p.slug == it->second) id = p.id;
  // Both forms: the one `persona ensure` confirms with, and the one the Git
  // credential helper asks before a persona renews itself.
  return FakeReply::json(200, Json{{"kind", "persona"},
                                   {"persona", {{"slug", it->second}}},
                                   {"actor_kind", "persona"},
                                   {"persona_slug", it->second},
                                   {"persona_id", id}}
                                  .dump());
}

}  // namespace orvel::testing
