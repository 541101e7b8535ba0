#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/base/json/codec.h"
#include "lib/base/json/record.h"

namespace orvel::json {

/// A choice between alternatives of a `std::variant`, each named on the wire.
///
/// External tagging (the default) writes a variant as a one-member object,
/// `{"hello":{...}}`, or a content-less variant as its name, `"hello"`; the
/// object's one key decides the variant, and only `}` may follow its value.
///
/// Internal tagging keeps the name in a member of the variant's own object,
/// `{"kind":"reword","question":"..."}`; an array form starts with the name.
/// Record alternatives should use `RecordDescriptor<A>::variant(...)` so their
/// messages read "struct variant E::V".
///
///   using Frame = std::variant<Hello, Heartbeat>;
///   inline const json::TaggedDescriptor<Frame>& json_tagged(std::type_identity<Frame>) {
///     static const auto d = json::TaggedDescriptor<Frame>::external("SourceSessionFrameV1")
///                               .alternative<Hello>("hello")
///                               .alternative<Heartbeat>("heartbeat");
///     return d;
///   }
template <class V>
class TaggedDescriptor {
 public:
  static TaggedDescriptor external(std::string_view enumeration) { return TaggedDescriptor(enumeration, {}); }
  static TaggedDescriptor internal(std::string_view enumeration, std::string_view tag) {
    return TaggedDescriptor(enumeration, tag);
  }

  /// An alternative with content, read and written by `Codec<A>`.
  template <class A>
  TaggedDescriptor&& alternative(std::string_view name) && {
    add<A, false>(name);
    return std::move(*this);
  }
  /// An alternative without content (`"name"`, `{"name":null}`, or with
  /// internal tagging the tag alone).
  template <class A>
  TaggedDescriptor&& unit(std::string_view name) && {
    add<A, true>(name);
    return std::move(*this);
  }
  /// Internal tagging only: the content-less alternative that every name not
  /// listed decodes to; written with `name`.
  template <class A>
  TaggedDescriptor&& other(std::string_view name) && {
    add<A, true>(name);
    other_ = static_cast<int>(alts_.size()) - 1;
    return std::move(*this);
  }

  bool internal() const { return !tag_.empty(); }
  bool has_other() const { return other_ >= 0; }
  std::string_view tag() const { return tag_; }
  const std::string& phrase() const { return phrase_; }
  const std::vector<std::string_view>& names() const { return names_; }

  /// The alternative of a name: -1 when unknown.
  int find(std::string_view name) const {
    for (std::size_t i = 0; i < alts_.size(); ++i) {
      if (alts_[i].name == name && static_cast<int>(i) != other_) return static_cast<int>(i);
    }
    return other_;
  }

  struct Alt {
    std::string_view name;
    bool unit;
    std::size_t index;  // in V
    DecodeStatus (*read_text)(TextDecoder&, V&);
    DecodeStatus (*read_value)(const Value&, V&);
    // Internal tagging: the members other than the tag, or the elements after it.
    DecodeStatus (*read_members)(const Value& object, std::string_view tag, V&);
    DecodeStatus (*read_elements)(const Value& array, std::size_t first, V&);
    void (*write)(JsonWriter&, const V&);
    void (*write_members)(JsonWriter&, const V&);
  };
  const Alt* alt_of_index(std::size_t index) const {
    for (const Alt& a : alts_) {
      if (a.index == index) return &a;
    }
    return nullptr;
  }
  const Alt& alt(int i) const { return alts_[static_cast<std::size_t>(i)]; }

 private:
  TaggedDescriptor(std::string_view enumeration, std::string_view tag)
      : phrase_(tag.empty() ? "enum " + std::string(enumeration) : "internally tagged enum " + std::string(enumeration)),
        tag_(tag) {}

  template <class A>
  static constexpr std::size_t index_of() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      std::size_t found = 0;
      ((found = std::is_same_v<A, std::variant_alternative_t<I, V>> ? I : found), ...);
      return found;
    }(std::make_index_sequence<std::variant_size_v<V>>{});
  }

  template <class A, bool kUnit>
  void add(std::string_view name) {
    Alt a{};
    a.name = name;
    a.unit = kUnit;
    a.index = index_of<A>();
    a.read_text = [](TextDecoder& d, V& out) -> DecodeStatus {
      A x{};
      if constexpr (kUnit) {
        ORVEL_JSON_TRY(d.read_unit("unit"));
      } else {
        ORVEL_JSON_TRY(Codec<A>::read(d, x));
      }
      out.template emplace<A>(std::move(x));
      return {};
    };
    a.read_value = [](const Value& v, V& out) -> DecodeStatus {
      A x{};
      if constexpr (kUnit) {
        ORVEL_JSON_TRY(detail::read_unit(v, "unit"));
      } else {
        ORVEL_JSON_TRY(Codec<A>::read(v, x));
      }
      out.template emplace<A>(std::move(x));
      return {};
    };
    a.read_members = [](const Value& object, std::string_view tag, V& out) -> DecodeStatus {
      A x{};
      if constexpr (!kUnit && DescribedRecord<A>) {
        ORVEL_JSON_TRY(Codec<A>::shape().read_object_members(object, tag, &x));
      }
      out.template emplace<A>(std::move(x));
      return {};
    };
    a.read_elements = [](const Value& array, std::size_t first, V& out) -> DecodeStatus {
      A x{};
      if constexpr (!kUnit && DescribedRecord<A>) {
        ORVEL_JSON_TRY(Codec<A>::shape().read_buffered_elements(array, first, &x));
      }
      out.template emplace<A>(std::move(x));
      return {};
    };
    a.write = [](JsonWriter& w, const V& v) {
      if constexpr (kUnit) {
        w.null();
      } else {
        Codec<A>::write(w, std::get<A>(v));
      }
    };
    a.write_members = [](JsonWriter& w, const V& v) {
      if constexpr (!kUnit && DescribedRecord<A>) Codec<A>::shape().write_members(w, &std::get<A>(v));
    };
    alts_.push_back(a);
    names_.push_back(name);
  }

  std::string phrase_;
  std::string_view tag_;
  std::vector<Alt> alts_;
  std::vector<std::string_view> names_;
  int other_ = -1;
};

template <class V>
concept DescribedTagged = requires {
  { json_tagged(std::type_identity<V>{}) } -> std::convertible_to<const TaggedDescriptor<V>&>;
};

namespace detail {

// The internally tagged reading of an object or array whose tag was found:
// buffers the rest as a generic value, as the variant is only known once
// the tag has been read.
// `names`/`has_other` let an unknown tag be refused where it was read.
struct TagRules {
  std::string_view phrase;
  std::string_view tag;
  const std::vector<std::string_view>& names;
  bool has_other;
};
DecodeStatus read_tagged_text(TextDecoder& d, const TagRules& rules, std::string& name, Value& rest,
                              bool& array_form);
DecodeStatus read_tagged_value(const Value& v, const TagRules& rules, std::string& name, bool& array_form);

}  // namespace detail

template <DescribedTagged V>
struct Codec<V> {
  using Desc = TaggedDescriptor<V>;
  static const Desc& desc() { return json_tagged(std::type_identity<V>{}); }
  static std::string expecting() { return desc().phrase(); }
  static detail::TagRules rules() {
    return {desc().phrase(), desc().tag(), desc().names(), desc().has_other()};
  }

  static DecodeStatus resolve(std::string_view name, int& index) {
    index = desc().find(name);
    if (index < 0) return unknown_variant(name, desc().names());
    return {};
  }

  static DecodeStatus read(TextDecoder& d, V& out) {
    const Desc& t = desc();
    std::string name;
    int index = -1;
    if (t.internal()) {
      detail::ValueBox box;
      Value& rest = box.get();
      bool array_form = false;
      ORVEL_JSON_TRY(detail::read_tagged_text(d, rules(), name, rest, array_form));
      // Unknown names were refused where the tag was read.
      ORVEL_JSON_TRY(resolve(name, index));
      // The variant is read from the buffered rest once the whole value has
      // been read, so its errors take the place of the enclosing value.
      const auto& a = t.alt(index);
      return array_form ? a.read_elements(rest, 0, out) : a.read_members(rest, t.tag(), out);
    }
    bool map_form = false;
    ORVEL_JSON_TRY(detail::read_variant_name_text(d, name, map_form));
    DecodeStatus s = resolve(name, index);
    d.place(s);
    ORVEL_JSON_TRY(std::move(s));
    const auto& a = t.alt(index);
    if (!map_form) {
      if (a.unit) return a.read_value(detail::null_value(), out);
      return invalid_type(Unexpected::unit_variant(), "newtype variant");
    }
    ORVEL_JSON_TRY(d.colon());
    ORVEL_JSON_TRY(a.read_text(d, out));
    d.leave_compound();
    return detail::finish_variant_map_text(d);
  }

  static DecodeStatus read(const Value& v, V& out) {
    const Desc& t = desc();
    std::string name;
    int index = -1;
    if (t.internal()) {
      bool array_form = false;
      ORVEL_JSON_TRY(detail::read_tagged_value(v, rules(), name, array_form));
      ORVEL_JSON_TRY(resolve(name, index));
      const auto& a = t.alt(index);
      return array_form ? a.read_elements(v, 1, out) : a.read_members(v, t.tag(), out);
    }
    const Value* content = nullptr;
    ORVEL_JSON_TRY(detail::read_variant_name_value(v, name, content));
    ORVEL_JSON_TRY(resolve(name, index));
    const auto& a = t.alt(index);
    if (content == nullptr) {
      if (a.unit) return a.read_value(detail::null_value(), out);
      return invalid_type(Unexpected::unit_variant(), "newtype variant");
    }
    return a.read_value(*content, out);
  }

  static void write(JsonWriter& w, const V& v) {
    const Desc& t = desc();
    const auto* a = t.alt_of_index(v.index());
    if (a == nullptr) {
      w.null();
      return;
    }
    if (t.internal()) {
      w.begin_object();
      w.key(t.tag());
      w.string(a->name);
      a->write_members(w, v);
      w.end_object();
      return;
    }
    if (a->unit) {
      w.string(a->name);
      return;
    }
    w.begin_object();
    write_member(w, v);
    w.end_object();
  }

  /// External tagging: the one member `"name":content` without the braces,
  /// for an object that carries members of its own beside it.
  static void write_member(JsonWriter& w, const V& v) {
    const auto* a = desc().alt_of_index(v.index());
    if (a == nullptr) return;
    w.key(a->name);
    a->write(w, v);
  }
};

}  // namespace orvel::json
