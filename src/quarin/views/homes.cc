/*
 * Turns the values that board verbs share into what the board expects, or into a worded refusal.
 * Nicknames come from --nickname through validate_nickname. When a record needs a nickname and
 * none was passed, one is asked for at a terminal prompt that offers propose_nickname's text.
 * Homes and waiting-on targets are parsed from short prefixed forms, with the lane spellings
 * checked by parse_lane first.
 */
#include "src/quarin/views/homes.h"

#include <algorithm>
#include <variant>

#include "lib/base/utf8.h"
#include "src/quarin/views/nickname.h"

namespace orvel::quarin {

namespace {

// Prefixes the validator's refusal with "--nickname: " and returns the normalised text on success.
Result<std::string> checked_nickname_arg(const std::string& nickname) {
  std::variant<std::string, NicknameError> checked = validate_nickname(nickname);
  if (const NicknameError* error = std::get_if<NicknameError>(&checked))
    return Error("--nickname: " + std::string(nickname_error_text(*error)));
  return std::get<std::string>(std::move(checked));
}

}  // namespace

Result<std::optional<std::string>> check_nickname_arg(const std::optional<std::string>& nickname) {
  if (!nickname) return std::optional<std::string>();
  ORVEL_ASSIGN_OR_RETURN(std::string checked, checked_nickname_arg(*nickname));
  return std::optional<std::string>(std::move(checked));
}

Result<std::string> require_nickname(const std::optional<std::string>& nickname, std::string_view title, bool json,
                                     const TerminalPort& terminal) {
  if (nickname) return checked_nickname_arg(*nickname);
  // Under --json or without a terminal no question can be asked, so a missing --nickname is
  // refused at once.
  if (json || !terminal.is_terminal())
    return Error(
        "this needs a nickname: pass --nickname \"<short name>\" (at most 24 characters). It names the row wherever "
        "a surface would otherwise show its id.");
  const std::string proposal = propose_nickname(title);
  std::string error_line;
  for (int attempt = 0; attempt < kNicknameTries; ++attempt) {
    ORVEL_ASSIGN_OR_RETURN(std::optional<std::string> answer,
                           terminal.prompt(error_line + "nickname [" + proposal + "]: "));
    if (!answer) return no_answer("the nickname question");
    // A blank answer takes the proposal, which is then validated like any typed answer; a refused
    // proposal leads to another question.
    const std::string_view candidate = trim_white_space(*answer).empty() ? std::string_view(proposal) : *answer;
    std::variant<std::string, NicknameError> checked = validate_nickname(candidate);
    if (std::string* valid = std::get_if<std::string>(&checked)) return std::move(*valid);
    // The refusal, with a full stop and a newline, goes in front of the next prompt so the user
    // sees why the last answer failed.
    error_line = std::string(nickname_error_text(std::get<NicknameError>(checked))) + ".\n";
  }
  // Reached after kNicknameTries refused answers.
  return Error("no usable nickname after 5 tries; pass --nickname instead");
}

Result<std::optional<std::string>> nickname_for_record(const Json& record, const std::optional<std::string>& nickname,
                                                       bool json, const TerminalPort& terminal) {
  // A record whose nickname is missing or only white space counts as having none, so a nickname is
  // then required.
  if (!trim_white_space(text(record, "nickname")).empty()) return check_nickname_arg(nickname);
  ORVEL_ASSIGN_OR_RETURN(std::string required, require_nickname(nickname, text(record, "title"), json, terminal));
  return std::optional<std::string>(std::move(required));
}

Status parse_lane(std::string_view text) {
  if (text == "ktlos" || text == "papercuts")
    return Error("`" + std::string(text) +
                 "` is not a lane. The lanes are `ktlo` and `papercut` \u2014 one spelling everywhere on the wire, "
                 "singular.");
  return {};
}

Result<Json> parse_home(std::string_view text) {
  // The lanes are tested first, so "ktlo" and "papercut" are never read as thread ids.
  if (text == "ktlo" || text == "papercut") return Json{{"kind", std::string(text)}};
  // Runs before the colon split, so the plural lane names get their own refusal instead of
  // becoming thread ids.
  ORVEL_TRY(parse_lane(text));
  std::string_view kind = "thread";
  std::string_view id = text;
  // Examples: "horizon:qh-1a" gives kind horizon and id "qh-1a", and "qh-1a" alone also gives
  // horizon. "abc" gives thread "abc", and "lane:x" is refused. Only the first colon splits, so
  // the id may hold further colons.
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    kind = text.substr(0, colon);
    id = text.substr(colon + 1);
    if (kind != "horizon" && kind != "thread")
      return Error("a home is `horizon:<id>`, `thread:<id>`, a bare thread id, or the lane `ktlo` or `papercut`. `" +
                   std::string(kind) + ":` is none of those.");
  } else if (text.starts_with("qh-")) {
    kind = "horizon";
  }
  Json home = Json::object();
  home["kind"] = kind;
  home["id"] = id;
  return home;
}

Result<Json> parse_waiting_on(std::string_view text) {
  std::string_view kind;
  if (text.size() >= 5 && text.starts_with("user:"))
    kind = "user";
  else if (text.size() >= 8 && text.starts_with("persona:"))
    kind = "persona";
  if (!kind.empty()) {
    // Example: "persona:bot" becomes {"kind":"person","person":{"kind":"persona","name":"bot"}};
    // the name keeps its white space, which is trimmed only to test for emptiness.
    const std::string_view name = text.substr(kind.size() + 1);
    if (trim_white_space(name).empty())
      return Error("--waiting-on " + std::string(kind) + ": has no name after the colon; write " +
                   std::string(kind) + ":<name>");
    Json person = Json::object();
    person["kind"] = kind;
    person["name"] = name;
    Json waiting = Json::object();
    waiting["kind"] = "person";
    waiting["person"] = std::move(person);
    return waiting;
  }
  const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  // Exactly "qt-" plus four lower-case hex digits names a thread by id, as in "qt-0a1f"; "qt-0A1F"
  // or "qt-0a1f2" fall through to free text.
  if (text.size() == 7 && text.starts_with("qt-") && std::all_of(text.begin() + 3, text.end(), lower_hex))
    return Json{{"id", std::string(text)}};
  // Any other text goes as a bare JSON string.
  return Json(std::string(text));
}

}  // namespace orvel::quarin
