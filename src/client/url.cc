/*
 * Parses an absolute service URL into origin, path, query and fragment, just far enough to extend
 * it, and encodes what is appended so that it cannot change the URL's structure. `BaseUrl::parse`
 * drops tabs and line breaks and reads the scheme. It then reads the authority through
 * `parse_authority` and percent-encodes path, query and fragment, each with its own set.
 * `append_segments` and `append_query` add to path and query, and `str` joins the parts back.
 * `is_loopback_host` and `check_path_segment` are standalone checks.
 */
#include "src/client/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "lib/base/utf8.h"

namespace orvel {

namespace {

// For these schemes an authority is always read and any run of leading slashes is collapsed. A
// '\\' also separates path segments, and an empty path becomes "/".
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"http", "https", "ws",
                                                             "wss", "ftp",   "file"};

// Controls and every byte from 0x7F up, including each byte of a multibyte UTF-8 sequence, are
// always percent-encoded.
bool is_c0_or_high(unsigned char c) { return c < 0x20 || c > 0x7E; }

void append_pct(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The characters a URL's path may not hold as they are; '/' and '%' are
// left alone here because the base URL's own path is already a path.
bool in_path_set(unsigned char c) {
  return is_c0_or_high(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         c == '?' || c == '`' || c == '{' || c == '}';
}

bool in_query_set(unsigned char c, bool special) {
  return is_c0_or_high(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         (special && c == '\'');
}

Error parse_error(std::string message) {
  return Error(std::move(message)).context("parse Orvel base URL");
}

Result<std::string> parse_authority(std::string_view authority, bool special) {
  std::string_view host = authority;
  std::string userinfo;
  // The last '@' splits off the userinfo. The userinfo is kept with its '@', is not lower-cased
  // and is not checked.
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    userinfo = std::string(host.substr(0, at + 1));
    host = host.substr(at + 1);
  }
  std::string_view port;
  // An IPv6 literal holds colons of its own; the port comes after its ']'.
  std::size_t colon = host.rfind(':');
  // For "[::1]:8080" the last colon follows ']', so the port is 8080. For "[::1]" the last colon
  // is inside the brackets, so no port is split off.
  if (colon != std::string_view::npos &&
      (host.find(']') == std::string_view::npos || colon > host.find(']'))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() && special) return parse_error("empty host");
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == '<' || c == '>' ||
        c == '?' || c == '@' || c == '\\' || c == '^' || c == '|')
      return parse_error("invalid international domain name");
  }
  // A port must be at most five decimal digits and at most 65535. The size check runs first, so
  // `stoul` never sees a longer number. An empty port ("host:") passes and is dropped from the
  // output.
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) {
          return std::isdigit(c);
        }) || std::stoul(std::string(port)) > 65535)
      return parse_error("invalid port number");
  }
  std::string out = userinfo;
  // The host is lower-cased byte by byte, but the port is kept as written, so "0080" stays "0080".
  for (unsigned char c : host) out += static_cast<char>(std::tolower(c));
  if (!port.empty()) {
    out += ':';
    out += port;
  }
  return out;
}

}  // namespace

std::string encode_path_segment(std::string_view segment, bool special) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    // Unlike in the base path, '/' and '%' are encoded here. So "a/b" becomes "a%2Fb", and a
    // literal "%41" cannot be read as an escape.
    if (in_path_set(c) || c == '/' || c == '%' || (special && c == '\\'))
      append_pct(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Only alphanumerics and *-._ pass as they are, and a space becomes '+'. For example, "a b&c"
    // becomes "a+b%26c".
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      append_pct(out, c);
  }
  return out;
}

Result<BaseUrl> BaseUrl::parse(std::string_view input) {
  // Tabs and line breaks inside a URL are dropped, surrounding controls and
  // spaces trimmed, as browsers do.
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  auto is_trim = [](unsigned char c) { return c <= 0x20; };
  while (!text.empty() && is_trim(text.back())) text.pop_back();
  std::size_t lead = 0;
  while (lead < text.size() && is_trim(text[lead])) ++lead;
  std::string_view rest = std::string_view(text).substr(lead);

  // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.' before the
  // first colon. So "/v1" and ":x" fail here, while "localhost:8080" reads as scheme "localhost"
  // and fails below as not a base.
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(rest[0])) ||
      !std::all_of(rest.begin(), rest.begin() + colon, [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      }))
    return parse_error("relative URL without a base");

  BaseUrl url;
  std::string scheme;
  for (unsigned char c : rest.substr(0, colon)) scheme += static_cast<char>(std::tolower(c));
  rest.remove_prefix(colon + 1);
  url.special = std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) !=
                kSpecialSchemes.end();

  auto is_sep = [&](char c) { return c == '/' || (url.special && c == '\\'); };
  std::string authority;
  bool has_authority = false;
  if (url.special) {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    has_authority = true;
  } else if (rest.empty() || rest.front() != '/') {
    return Error(std::string(kNotABaseUrlMessage));
  }
  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    ORVEL_ASSIGN_OR_RETURN(authority, parse_authority(rest.substr(0, end), url.special));
    rest.remove_prefix(end);
  }
  url.origin = scheme + ":" + (has_authority ? "//" + authority : "");

  std::size_t path_end = rest.find_first_of("?#");
  for (unsigned char c : rest.substr(0, path_end)) {
    if (url.special && c == '\\')
      url.path += '/';
    else if (in_path_set(c))
      append_pct(url.path, c);
    else
      url.path += static_cast<char>(c);
  }
  // A special URL ends up with a path of at least "/", while a non-special one may keep an empty
  // path.
  if (url.path.empty() && url.special) url.path.push_back('/');
  rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);

  if (!rest.empty() && rest.front() == '?') {
    url.has_query = true;
    rest.remove_prefix(1);
    std::size_t end = rest.find('#');
    for (unsigned char c : rest.substr(0, end)) {
      if (in_query_set(c, url.special))
        append_pct(url.query, c);
      else
        url.query += static_cast<char>(c);
    }
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  for (unsigned char c : rest) {
    if (is_c0_or_high(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`')
      append_pct(url.fragment, c);
    else
      url.fragment += static_cast<char>(c);
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  if (ascii_equal_ignore_case(host, "localhost") || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::string_view rest = host; parts < 4; ++parts) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    unsigned value = 0;
    auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || err != std::errc() || end != part.data() + part.size() || value > 255)
      return false;
    if (dot == std::string_view::npos) return parts == 3;
    rest = rest.substr(dot + 1);
  }
  return false;
}

Status check_path_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..")
    return Error("refusing path segment \"" + std::string(segment) +
                 "\": it would address another resource than the one named");
  return {};
}

Status BaseUrl::append_segments(const std::vector<std::string>& segments) {
  for (const std::string& segment : segments) ORVEL_TRY(check_path_segment(segment));
  // The trailing '/' is dropped so that base "/api/" plus "v1" gives "/api/v1", not "/api//v1".
  if (!path.empty() && path.back() == '/') path.pop_back();
  for (const std::string& segment : segments) {
    path += '/';
    path += encode_path_segment(segment, special);
  }
  // With no segments, a base path of "/" was just popped, and this restores it for special
  // schemes.
  if (path.empty() && special) path.push_back('/');
  return {};
}

void BaseUrl::append_query(const QueryPairs& pairs) {
  for (const auto& [key, value] : pairs) {
    // A '&' goes between pairs and after an existing query, but not after a bare '?', so "?" plus
    // (a, 1) gives "?a=1".
    if (has_query && !query.empty()) query += '&';
    has_query = true;
    query += form_encode(key);
    query += '=';
    query += form_encode(value);
  }
}

std::string BaseUrl::str() const {
  std::string out = origin + path;
  if (has_query) out += "?" + query;
  return out + fragment;
}

}  // namespace orvel
