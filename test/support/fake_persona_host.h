#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test/support/fake_service.h"

namespace orvel::testing {

/// A token expiry `days` days from now, in seconds since the epoch.
inline std::int64_t days_from_now(int days) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         days * 86'400;
}

/// The account's personas as the auth host keeps them, served on `auth`,
/// with `internal/whoami` of the code-review service on `review` accepting
/// exactly the persona tokens that are live here. Requests change the state
/// as the real host would: a create adds a persona, a verification may
/// verify it, a mint makes a live token, a revocation ends one. With
/// `end_renewed_tokens` it also checks the bearer of every request of the
/// user's, as a host does that ends a token once it was renewed.
class FakePersonaHost {
 public:
  struct Persona {
    std::string id, slug, email;
    bool verified = false;
    bool archived = false;
  };
  /// One machine-token request: for which persona, with which bearer, what
  /// was asked and what was handed out.
  struct Mint {
    std::string persona_id, bearer, body, token;
  };

  FakePersonaHost(FakeService& auth, FakeService& review, std::string account_email);

  void add_persona(Persona persona);
  std::optional<Persona> persona(const std::string& slug) const;

  /// The verification request verifies at once (else it stays pending).
  void set_verify_on_request(bool verify);
  /// The next create finds that another run created the persona first: the
  /// persona appears and the create is answered 409 "persona_slug_taken".
  void lose_next_create_race();
  /// `expires_at` of the tokens minted from now on.
  void set_mint_expires_at(std::int64_t expires_at);
  /// The text of the next minted token (else "persona-tok-<n>").
  void set_next_token(std::string token);
  /// The status the revocation endpoint answers; only 200 ends the token.
  void set_revoke_status(int status);
  /// `internal/whoami` refuses every token, live or not (a projection that
  /// lags behind the auth host).
  void set_whoami_rejects_all(bool reject);
  /// Runs `hook` on the fake's thread before each mint is answered: the
  /// test changes what the client will find when it stores the token.
  void on_mint(std::function<void()> hook);
  /// Ends every live token, as a revocation elsewhere would.
  void revoke_all();
  /// From now on the host ends a token once it was renewed or revoked:
  /// `user_token` is the user's live token, POST /api/me/machine-token
  /// renews it (its successor "user-tok-<n>" is live from then on, for 30
  /// days), a persona's self-renewal ends the persona token it was sent
  /// with, and a revocation ends the token it names. A request of the
  /// user's whose bearer is not live, and a mint whose bearer is neither
  /// the user's live token nor the persona's own, is answered 401
  /// "invalid token".
  void end_renewed_tokens(std::string user_token);
  /// The user's live token (empty once revoked).
  std::string live_user_token() const;
  /// The bearers refused with 401, in order.
  std::vector<std::string> refused() const;

  std::vector<std::string> create_bodies() const;
  std::vector<Mint> mints() const;
  /// Each revocation's form fields, decoded, in order.
  std::vector<std::vector<std::pair<std::string, std::string>>> revocations() const;
  /// Whether `token` is accepted by `internal/whoami`.
  bool live(const std::string& token) const;

 private:
  void serve_persona_routes(const Persona& persona);
  FakeReply list(const RecordedRequest& request);
  FakeReply create(const RecordedRequest& request);
  FakeReply verify(const std::string& id, const RecordedRequest& request);
  FakeReply mint(const std::string& id, const RecordedRequest& request);
  FakeReply revoke(const RecordedRequest& request);
  FakeReply whoami(const RecordedRequest& request);
  FakeReply renew_user(const RecordedRequest& request);
  // The 401 for a request of the user's whose bearer has ended; none when
  // it is live or tokens are not checked. Called with `mutex_` held.
  std::optional<FakeReply> refuse_ended(const RecordedRequest& request);

  FakeService& auth_;
  std::string account_email_;
  mutable std::mutex mutex_;
  std::vector<Persona> personas_;
  bool verify_on_request_ = false;
  bool lose_race_ = false;
  bool whoami_rejects_all_ = false;
  std::int64_t mint_expires_at_ = 0;
  int revoke_status_ = 200;
  std::optional<std::string> next_token_;
  std::function<void()> mint_hook_;
  int next_ = 1;
  std::vector<std::string> create_bodies_;
  std::vector<Mint> mints_;
  std::vector<std::vector<std::pair<std::string, std::string>>> revocations_;
  std::map<std::string, std::string> live_;  // token → slug
  bool end_renewed_ = false;
  std::string live_user_;
  int user_renewals_ = 0;
  std::vector<std::string> refused_;
};

}  // namespace orvel::testing
