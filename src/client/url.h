#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace orvel {

/// Query pairs in the order they are sent.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

/// What `BaseUrl::parse` says of a URL that has no path to extend.
inline constexpr std::string_view kNotABaseUrlMessage = "Orvel base URL cannot be used as a base URL";

/// A service URL taken apart just enough to put request paths and queries
/// onto it: everything before the path, the path, the query and fragment.
struct BaseUrl {
  std::string origin;  // "scheme://authority", the scheme in lower case
  std::string path;    // starts with '/', percent-encoded
  std::string query;   // without '?'; `has_query` tells an empty one from none
  bool has_query = false;
  std::string fragment;  // with its '#', or empty
  bool special = true;   // http(s)-like: '\' counts as a path separator

  /// Parses an absolute URL. Fails with "parse Orvel base URL" over what was
  /// wrong, or "Orvel base URL cannot be used as a base URL" for a URL that
  /// has no path to extend ("mailto:x").
  static Result<BaseUrl> parse(std::string_view text);

  /// Appends each segment as exactly one path segment. A segment that
  /// `check_path_segment` refuses fails the whole path, before anything of
  /// it is appended.
  Status append_segments(const std::vector<std::string>& segments);
  /// Adds form-encoded pairs after any query the URL already has.
  void append_query(const QueryPairs& pairs);

  std::string str() const;
};

/// Refuses a segment that is "", "." or "..": the server would resolve it
/// (or fold an empty one into its neighbours) and address another resource
/// than the one named. Commands check ids from the command line and from
/// replies with it before their first request, so that nothing is sent.
Status check_path_segment(std::string_view segment);

/// Whether `host` (as a URL writes it: "[::1]" for IPv6) is this machine's
/// loopback: "localhost", "[::1]" or a dotted 127.0.0.0/8 address. Only the
/// plain spellings: a host that a resolver or a URL parser might read
/// another way is not the loopback as far as this check knows.
bool is_loopback_host(std::string_view host);

/// Percent-encodes one path segment so that it can never split the path.
std::string encode_path_segment(std::string_view segment, bool special);
/// application/x-www-form-urlencoded form of one key or value.
std::string form_encode(std::string_view text);

}  // namespace orvel
