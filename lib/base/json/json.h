#pragma once

/// The strict JSON reader, the record framework and the JSON writer.
///
/// A record is described once, beside its type; that description decodes it
/// from text (errors with " at line L column C"), from an already parsed
/// value (no position), in object form or as an array of its members in
/// declaration order, and encodes it in declaration order:
///
///   struct Credential {
///     std::string access_token;
///     std::optional<std::string> refresh_token;
///     std::uint64_t access_expires_at = 0;
///   };
///   // In the header, so that records holding a Credential can read it:
///   const json::RecordDescriptor<Credential>& json_record(std::type_identity<Credential>);
///   // In the .cc:
///   const json::RecordDescriptor<Credential>& json_record(std::type_identity<Credential>) {
///     static const auto d = json::RecordDescriptor<Credential>("Credential")
///                               .required("access_token", &Credential::access_token)
///                               .optional("refresh_token", &Credential::refresh_token)
///                               .required("access_expires_at", &Credential::access_expires_at);
///     return d;
///   }
///
///   Result<Credential> c = json::decode_text<Credential>(text);  // whole text, one value
///   std::string secret = json::encode_compact(*c);
///
/// Members of type std::string, bool, integers, double, std::filesystem::path,
/// std::vector, std::map<std::string, X>, std::optional, json::RawJson,
/// json::Value, enumerations with a `json_enum` descriptor and other described
/// records need nothing more. `.refuse_unknown_keys()` refuses keys that name
/// no member; a repeated member is always refused. Tagged choices between
/// records are in `tagged.h`.

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json/codec.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/json/record.h"
#include "lib/base/json/tagged.h"
#include "lib/base/json/text_decoder.h"

namespace orvel::json {

/// Decodes `text`, which must hold one `T` followed only by whitespace. The
/// error's message is the decoder's text with its position; callers add
/// their context.
template <class T>
Result<T> decode_text(std::string_view text) {
  TextDecoder d(text);
  T out{};
  DecodeStatus s = Codec<T>::read(d, out);
  if (s) s = d.end();
  if (!s) return Error(s.error().text());
  return out;
}

/// Reads one `T` from the decoder's current place, for records that are
/// part of a larger text read by hand.
template <class T>
DecodeStatus decode_from(TextDecoder& d, T& out) {
  return Codec<T>::read(d, out);
}

/// Decodes an already parsed value (a service reply); messages carry no
/// position.
template <class T>
Result<T> decode_value(const Value& v) {
  T out{};
  DecodeStatus s = Codec<T>::read(v, out);
  if (!s) return Error(s.error().text());
  return out;
}

template <class T>
void encode(JsonWriter& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string encode_compact(const T& v) {
  JsonWriter w(JsonWriter::Style::kCompact);
  Codec<T>::write(w, v);
  return w.take();
}

/// Two spaces per level, ": " after keys, no final line feed.
template <class T>
std::string encode_pretty(const T& v) {
  JsonWriter w(JsonWriter::Style::kPretty);
  Codec<T>::write(w, v);
  return w.take();
}

/// Parses one JSON document into the generic value (objects keep their
/// members in received order; a repeated key keeps its first place and takes
/// the later value). Nesting stops at 128 levels.
Result<Value> parse_value(std::string_view text);

}  // namespace orvel::json
