#pragma once

// The values several board verbs share: a nickname from `--nickname` or asked
// for at a terminal, a lane, a home (where a thread belongs) and what a
// thread waits on. Each turns
// what the user typed into what the board expects, or words the refusal
// before anything is sent.

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "src/quarin/views/record.h"
#include "src/sys/terminal.h"

namespace orvel::quarin {

/// At most this many answers are asked for at the nickname prompt.
inline constexpr int kNicknameTries = 5;

/// None without `--nickname`; the normalised nickname, or "--nickname: {reason}".
Result<std::optional<std::string>> check_nickname_arg(const std::optional<std::string>& nickname);

/// A nickname where one is mandatory: `--nickname` when given, else asked
/// for at a terminal with a proposal from `title`; never asked under `--json`.
Result<std::string> require_nickname(const std::optional<std::string>& nickname, std::string_view title, bool json,
                                     const TerminalPort& terminal);

/// A nickname for the board's `record`: optional when the record already has
/// a nickname, else required and proposed from its title.
Result<std::optional<std::string>> nickname_for_record(const Json& record, const std::optional<std::string>& nickname,
                                                       bool json, const TerminalPort& terminal);

/// Refuses the plural spellings of the lanes; every other text passes.
Status parse_lane(std::string_view text);

/// {"kind": lane}, {"kind": "horizon"|"thread", "id": …} from "ktlo",
/// "horizon:<id>", "thread:<id>", a bare "qh-" id or any other bare text.
Result<Json> parse_home(std::string_view text);

/// What `--waiting-on` names: "user:<name>" and "persona:<name>" a person,
/// "qt-" and four lower-case hex digits a thread, anything else free text.
Result<Json> parse_waiting_on(std::string_view text);

}  // namespace orvel::quarin
