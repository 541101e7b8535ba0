#pragma once

// The statement a persona's code-review write carries about the agent run
// that made it: persona, model, harness and time, as the header
// `x-orvel-agent-runtime`.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"

namespace orvel {

/// Asks the service who the credential is. A user gets no header (and needs
/// neither option); a persona gets the header text, or an error when the
/// model or harness is missing.
boost::asio::awaitable<Result<std::optional<std::string>>> runtime_attribution_header(
    const ApiClient& client, const std::optional<std::string>& model,
    const std::optional<std::string>& harness);

/// The header for the identity reply `whoami` at the time `now` (a fixed
/// time in tests): no value when the reply is not a persona's.
Result<std::optional<std::string>> attribution_header_for(
    const nlohmann::ordered_json& whoami, const std::optional<std::string>& model,
    const std::optional<std::string>& harness, std::chrono::system_clock::time_point now);

/// `key`'s string in the identity reply, trimmed, or
/// "persona whoami response missing <key>" when absent, not text or blank.
Result<std::string> whoami_required_string(const nlohmann::ordered_json& whoami,
                                           std::string_view key);

/// An option given on the command line wins, even when blank (then none);
/// only an option left out falls back to the variable `env_name`.
std::optional<std::string> env_setting(const std::optional<std::string>& option,
                                       std::string_view env_name);

/// "name/version", each part trimmed and non-empty, one "/" only.
Result<std::pair<std::string, std::string>> parse_harness(std::string_view text);

/// UTC as 2026-03-01T09:05:07Z, with the fraction of the second only when it
/// is not zero, its trailing zeros dropped (…:05.12Z).
Result<std::string> format_attribution_time(std::chrono::system_clock::time_point t);

}  // namespace orvel
