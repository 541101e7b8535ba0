#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/json/decode_error.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/json/text_decoder.h"
#include "lib/base/json/value_access.h"

namespace orvel::json {

using Value = nlohmann::ordered_json;

/// How one C++ type is read from JSON text, read from a parsed value and
/// written. Every specialization has:
///   static std::string expecting();                       // its phrase
///   static DecodeStatus read(TextDecoder&, T&);
///   static DecodeStatus read(const Value&, T&);
///   static void write(JsonWriter&, const T&);
/// Records and enumerations get theirs from their descriptors (record.h,
/// enum_descriptor below); the ones here are the generic readers.
template <class T, class Enable = void>
struct Codec;

/// A JSON value kept as its text: decoded without being interpreted, kept
/// and written compact (the white space between tokens goes; member order,
/// number text and string escapes stay byte for byte), so that writing it
/// and reading it back gives the same value.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

namespace detail {

template <class I>
DecodeStatus number_to_integer(const Number& n, I& out, std::string_view phrase) {
  using L = std::numeric_limits<I>;
  switch (n.kind) {
    case Number::Kind::kFloat:
      return invalid_type(n.unexpected(), phrase);
    case Number::Kind::kUnsigned:
      if (n.u > static_cast<std::uint64_t>(L::max())) return invalid_value(n.unexpected(), phrase);
      out = static_cast<I>(n.u);
      return {};
    case Number::Kind::kSigned:
      if constexpr (std::is_unsigned_v<I>) {
        return invalid_value(n.unexpected(), phrase);
      } else {
        if (n.i < static_cast<std::int64_t>(L::min())) return invalid_value(n.unexpected(), phrase);
        out = static_cast<I>(n.i);
        return {};
      }
  }
  return {};
}

template <class I>
constexpr std::string_view integer_phrase() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  return "integer";
}

}  // namespace detail

// ---------------------------------------------------------------- scalars

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static DecodeStatus read(TextDecoder& d, std::string& out) { return d.read_string(out, "a string"); }
  static DecodeStatus read(const Value& v, std::string& out) { return detail::read_string(v, out, "a string"); }
  static void write(JsonWriter& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static DecodeStatus read(TextDecoder& d, bool& out) { return d.read_bool(out, "a boolean"); }
  static DecodeStatus read(const Value& v, bool& out) { return detail::read_bool(v, out, "a boolean"); }
  static void write(JsonWriter& w, bool b) { w.boolean(b); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static std::string expecting() { return std::string(detail::integer_phrase<I>()); }
  static DecodeStatus read(TextDecoder& d, I& out) {
    Number n;
    ORVEL_JSON_TRY(d.read_number(n, detail::integer_phrase<I>()));
    DecodeStatus s = detail::number_to_integer(n, out, detail::integer_phrase<I>());
    d.place(s);
    return s;
  }
  static DecodeStatus read(const Value& v, I& out) {
    Number n;
    ORVEL_JSON_TRY(detail::read_number(v, n, detail::integer_phrase<I>()));
    return detail::number_to_integer(n, out, detail::integer_phrase<I>());
  }
  static void write(JsonWriter& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.u64(v);
    } else {
      w.i64(v);
    }
  }
};

template <>
struct Codec<double> {
  static std::string expecting() { return "f64"; }
  static double to_double(const Number& n) {
    switch (n.kind) {
      case Number::Kind::kUnsigned: return static_cast<double>(n.u);
      case Number::Kind::kSigned: return static_cast<double>(n.i);
      case Number::Kind::kFloat: break;
    }
    return n.f;
  }
  static DecodeStatus read(TextDecoder& d, double& out) {
    Number n;
    ORVEL_JSON_TRY(d.read_number(n, "f64"));
    out = to_double(n);
    return {};
  }
  static DecodeStatus read(const Value& v, double& out) {
    Number n;
    ORVEL_JSON_TRY(detail::read_number(v, n, "f64"));
    out = to_double(n);
    return {};
  }
  static void write(JsonWriter& w, double v) { w.f64(v); }
};

/// A file path given as a string.
template <>
struct Codec<std::filesystem::path> {
  static std::string expecting() { return "path string"; }
  static DecodeStatus read(TextDecoder& d, std::filesystem::path& out) {
    std::string s;
    ORVEL_JSON_TRY(d.read_string(s, "path string"));
    out = std::move(s);
    return {};
  }
  static DecodeStatus read(const Value& v, std::filesystem::path& out) {
    std::string s;
    ORVEL_JSON_TRY(detail::read_string(v, s, "path string"));
    out = std::move(s);
    return {};
  }
  static void write(JsonWriter& w, const std::filesystem::path& p) { w.string(p.native()); }
};

/// The empty value, `null`.
template <>
struct Codec<std::monostate> {
  static std::string expecting() { return "unit"; }
  static DecodeStatus read(TextDecoder& d, std::monostate&) { return d.read_unit("unit"); }
  static DecodeStatus read(const Value& v, std::monostate&) { return detail::read_unit(v, "unit"); }
  static void write(JsonWriter& w, std::monostate) { w.null(); }
};

template <>
struct Codec<RawJson> {
  static std::string expecting() { return "raw value"; }
  static DecodeStatus read(TextDecoder& d, RawJson& out) {
    std::string_view raw;
    ORVEL_JSON_TRY(d.read_raw(raw));
    out.text.clear();
    append_compact_json_text(out.text, raw);
    return {};
  }
  static DecodeStatus read(const Value& v, RawJson& out) {
    out.text = detail::compact_text(v);
    return {};
  }
  static void write(JsonWriter& w, const RawJson& r) { w.raw(r.text); }
};

/// Any JSON value, held as the generic value.
template <>
struct Codec<Value> {
  static std::string expecting() { return "any valid JSON value"; }
  static DecodeStatus read(TextDecoder& d, Value& out) { return d.read_value(out); }
  static DecodeStatus read(const Value& v, Value& out) {
    detail::copy_value(v, out);
    return {};
  }
  static void write(JsonWriter& w, const Value& v) { w.value(v); }
};

// ------------------------------------------------------------- containers

/// `null` (or, in a record, a missing member) is nothing; anything else is
/// read as the inner type.
template <class X>
struct Codec<std::optional<X>> {
  static std::string expecting() { return "option"; }
  static DecodeStatus read(TextDecoder& d, std::optional<X>& out) {
    bool was_null = false;
    ORVEL_JSON_TRY(d.read_null_or_nothing(was_null));
    if (was_null) {
      out.reset();
      return {};
    }
    X x{};
    ORVEL_JSON_TRY(Codec<X>::read(d, x));
    out = std::move(x);
    return {};
  }
  static DecodeStatus read(const Value& v, std::optional<X>& out) {
    if (detail::is_null(v)) {
      out.reset();
      return {};
    }
    X x{};
    ORVEL_JSON_TRY(Codec<X>::read(v, x));
    out = std::move(x);
    return {};
  }
  static void write(JsonWriter& w, const std::optional<X>& v) {
    if (v) {
      Codec<X>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static std::string expecting() { return "a sequence"; }
  static DecodeStatus read(TextDecoder& d, std::vector<X>& out) {
    out.clear();
    auto c = d.peek_ws();
    if (!c) return d.peek_error("EOF while parsing a value");
    DecodeStatus s;
    if (*c == '[') {
      ORVEL_JSON_TRY(d.begin_compound());
      bool first = true, has = false;
      while (true) {
        if (s = d.next_element(first, has); !s || !has) break;
        X x{};
        if (s = Codec<X>::read(d, x); !s) break;
        out.push_back(std::move(x));
      }
      d.leave_compound();
      DecodeStatus e = d.end_seq();
      if (s) s = std::move(e);
    } else {
      s = d.peek_invalid_type("a sequence");
    }
    d.place(s);
    return s;
  }
  static DecodeStatus read(const Value& v, std::vector<X>& out) {
    out.clear();
    if (!detail::is_array(v)) return invalid_type(detail::unexpected_of(v), "a sequence");
    const std::size_t n = detail::size_of(v);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      X x{};
      ORVEL_JSON_TRY(Codec<X>::read(detail::element(v, i), x));
      out.push_back(std::move(x));
    }
    return {};
  }
  static void write(JsonWriter& w, const std::vector<X>& v) {
    w.begin_array();
    for (const X& x : v) Codec<X>::write(w, x);
    w.end_array();
  }
};

/// A JSON object read as a map from text keys; a repeated key's later value
/// replaces the earlier one. Written in the map's (byte) order.
template <class X>
struct Codec<std::map<std::string, X>> {
  static std::string expecting() { return "a map"; }
  static DecodeStatus read(TextDecoder& d, std::map<std::string, X>& out) {
    out.clear();
    auto c = d.peek_ws();
    if (!c) return d.peek_error("EOF while parsing a value");
    DecodeStatus s;
    if (*c == '{') {
      ORVEL_JSON_TRY(d.begin_compound());
      bool first = true, has = false;
      std::string key;
      while (true) {
        if (s = d.next_key(first, has, key); !s || !has) break;
        if (s = d.colon(); !s) break;
        X x{};
        if (s = Codec<X>::read(d, x); !s) break;
        out.insert_or_assign(key, std::move(x));
      }
      d.leave_compound();
      DecodeStatus e = d.end_map();
      if (s) s = std::move(e);
    } else {
      s = d.peek_invalid_type("a map");
    }
    d.place(s);
    return s;
  }
  static DecodeStatus read(const Value& v, std::map<std::string, X>& out) {
    out.clear();
    if (!detail::is_object(v)) return invalid_type(detail::unexpected_of(v), "a map");
    const std::size_t n = detail::size_of(v);
    for (std::size_t i = 0; i < n; ++i) {
      X x{};
      ORVEL_JSON_TRY(Codec<X>::read(detail::member_value(v, i), x));
      out.insert_or_assign(detail::member_key(v, i), std::move(x));
    }
    return {};
  }
  static void write(JsonWriter& w, const std::map<std::string, X>& m) {
    w.begin_object();
    for (const auto& [k, x] : m) {
      w.key(k);
      Codec<X>::write(w, x);
    }
    w.end_object();
  }
};

// ----------------------------------------------------------- enumerations

/// The names of an enumeration whose values travel as strings. Found by
/// argument-dependent lookup of `json_enum(std::type_identity<E>)`:
///
///   enum class Kind { kLocal, kGit };
///   inline const json::EnumDescriptor<Kind>& json_enum(std::type_identity<Kind>) {
///     static const json::EnumDescriptor<Kind> d({{Kind::kLocal, "local"}, {Kind::kGit, "git"}});
///     return d;
///   }
///
/// An unknown name is "unknown variant `x`, expected ..." unless a catch-all
/// value is given with `other`. Names are kept as views: pass string literals.
template <class E>
class EnumDescriptor {
 public:
  EnumDescriptor(std::initializer_list<std::pair<E, std::string_view>> values) : values_(values) {
    for (const auto& [e, name] : values_) names_.push_back(name);
  }
  EnumDescriptor&& other(E fallback) && {
    other_ = fallback;
    return std::move(*this);
  }

  std::optional<E> find(std::string_view name) const {
    for (const auto& [e, n] : values_) {
      if (n == name) return e;
    }
    return other_;
  }
  std::string_view name(E e) const {
    for (const auto& [v, n] : values_) {
      if (v == e) return n;
    }
    return {};
  }
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  std::vector<std::pair<E, std::string_view>> values_;
  std::vector<std::string_view> names_;
  std::optional<E> other_;
};

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires { json_enum(std::type_identity<E>{}); };

/// The wire name of an enumerated value.
template <DescribedEnum E>
std::string_view enum_name(E e) {
  return json_enum(std::type_identity<E>{}).name(e);
}

namespace detail {

// A variant is named by a string, or by the one key of an object whose value
// is the variant's content (null for a value without content). In the object
// form the name is read after `{` (entered with `begin_compound`) and the
// caller reads `:` and the content, then calls `leave_compound` and
// `finish_variant_map_text`, which wants the closing `}`.
DecodeStatus read_variant_name_text(TextDecoder& d, std::string& name, bool& map_form);
DecodeStatus finish_variant_map_text(TextDecoder& d);
DecodeStatus read_variant_name_value(const Value& v, std::string& name, const Value*& content);

}  // namespace detail

template <DescribedEnum E>
struct Codec<E> {
  static std::string expecting() { return "variant identifier"; }
  static DecodeStatus resolve(std::string_view name, E& out) {
    const auto& desc = json_enum(std::type_identity<E>{});
    if (auto e = desc.find(name)) {
      out = *e;
      return {};
    }
    return unknown_variant(name, desc.names());
  }
  static DecodeStatus read(TextDecoder& d, E& out) {
    std::string name;
    bool map_form = false;
    ORVEL_JSON_TRY(detail::read_variant_name_text(d, name, map_form));
    DecodeStatus s = resolve(name, out);
    d.place(s);
    ORVEL_JSON_TRY(std::move(s));
    if (!map_form) return {};
    ORVEL_JSON_TRY(d.colon());
    ORVEL_JSON_TRY(d.read_unit("unit"));
    d.leave_compound();
    return detail::finish_variant_map_text(d);
  }
  static DecodeStatus read(const Value& v, E& out) {
    std::string name;
    const Value* content = nullptr;
    ORVEL_JSON_TRY(detail::read_variant_name_value(v, name, content));
    ORVEL_JSON_TRY(resolve(name, out));
    if (content != nullptr) return detail::read_unit(*content, "unit");
    return {};
  }
  static void write(JsonWriter& w, E e) { w.string(enum_name(e)); }
};

}  // namespace orvel::json
