#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "test/support/fake_service.h"

namespace orvel::testing {

/// The auth host's side of a PKCE sign-in on a `FakeService`:
/// GET /oauth/authorize records the challenge and state it is sent and
/// answers with a code ("code-1", "code-2", …); POST /oauth/token answers
/// `token_reply` only when the code is known, its state matches and the
/// SHA-256 of the verifier is the recorded challenge, else 400 invalid_grant.
class FakeAuthHost {
 public:
  FakeAuthHost(FakeService& service, std::string token_reply);

  struct Authorization {
    std::string challenge, method, state;
  };
  std::vector<Authorization> authorizations() const;

 private:
  FakeReply authorize(const RecordedRequest& request);
  FakeReply token(const RecordedRequest& request);

  std::string token_reply_;
  mutable std::mutex mutex_;
  std::map<std::string, Authorization> by_code_;
  std::vector<Authorization> authorizations_;
};

/// Splits an application/x-www-form-urlencoded text into decoded pairs.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text);

/// Writes an executable browser stand-in to `path`: it appends each of its
/// arguments as a line to `args_log`, then fetches its first argument (an
/// http://127.0.0.1 URL) as a browser would, using bash alone.
void write_browser_stub(const std::string& path, const std::string& args_log);

}  // namespace orvel::testing
