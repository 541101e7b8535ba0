/*
 * Plays the auth host of a PKCE sign-in on a FakeService. The constructor registers the authorize
 * and token handlers. authorize records the query's challenge, method and state under a fresh
 * code, and token checks a posted code, state and verifier against that record. Both handlers hold
 * the same mutex while touching the records. decode_form parses both the query and the form body,
 * and write_browser_stub makes a script that reaches the authorize route the way a browser would.
 */
#include "test/support/fake_auth_host.h"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <fstream>

namespace orvel::testing {

namespace {

// Hashes the verifier and encodes it as unpadded URL-safe base64, the S256 challenge form: 32
// digest bytes become 43 characters plus a terminator, well within 64.
std::string base64url_sha256(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::array<char, 64> out{};
  sodium_bin2base64(out.data(), out.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out.data();
}

// Returns the first match, or empty when the key is absent, so a missing field compares equal to
// an empty one.
std::string find(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    // With no & left, the rest is the last pair and the loop ends; a pair without = gets an empty
    // value.
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    std::size_t eq = pair.find('=');
    pairs.emplace_back(decode(pair.substr(0, eq)),
                       eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
  }
  return pairs;
}

FakeAuthHost::FakeAuthHost(FakeService& service, std::string token_reply)
    : token_reply_(std::move(token_reply)) {
  service.on_request("GET", "/oauth/authorize", [this](const RecordedRequest& r) { return authorize(r); });
  service.on_request("POST", "/oauth/token", [this](const RecordedRequest& r) { return token(r); });
}

std::vector<FakeAuthHost::Authorization> FakeAuthHost::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

FakeReply FakeAuthHost::authorize(const RecordedRequest& request) {
  auto query = decode_form(request.query.value_or(""));
  Authorization a{find(query, "code_challenge"), find(query, "code_challenge_method"),
                  find(query, "state")};
  std::lock_guard lock(mutex_);
  authorizations_.push_back(a);
  // Codes follow the count of authorizations, so the first is "code-1" and a repeat authorize gets
  // a new code.
  std::string code = "code-" + std::to_string(authorizations_.size());
  by_code_[code] = a;
  return FakeReply::text(200, code);
}

FakeReply FakeAuthHost::token(const RecordedRequest& request) {
  auto form = decode_form(request.body);
  std::lock_guard lock(mutex_);
  // Any one failing check (unknown code, method not S256, other state, verifier hash not the
  // challenge) gives 400.
  auto it = by_code_.find(find(form, "code"));
  if (it == by_code_.end() || it->second.method != "S256" ||
      it->second.state != find(form, "state") ||
      base64url_sha256(find(form, "code_verifier")) != it->second.challenge)
    return FakeReply::json(400, R"({"error":"invalid_grant"})");
  return FakeReply::json(200, token_reply_);
}

void write_browser_stub(const std::string& path, const std::string& args_log) {
  std::ofstream(path) << "#!/bin/bash\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << args_log << "'; done\n"
                         "rest=${1#http://}; hostport=${rest%%/*}; target=/${rest#*/}\n"
                         "exec 3<>/dev/tcp/${hostport%%:*}/${hostport##*:} || exit 1\n"
                         "printf 'GET %s HTTP/1.1\\r\\nHost: %s\\r\\nConnection: close\\r\\n\\r\\n' "
                         "\"$target\" \"$hostport\" >&3\n"
                         "while IFS= read -r -t 5 line <&3; do :; done\n"
                         "exit 0\n";
  ::chmod(path.c_str(), 0755);
}

}  // namespace orvel::testing
