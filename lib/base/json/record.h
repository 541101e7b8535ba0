#pragma once

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/json/codec.h"

namespace orvel::json {

/// What a missing member means.
enum class Presence {
  /// Missing: "missing field" (object form) or "invalid length" (array form).
  kRequired,
  /// A `std::optional` member: missing or null is nothing; written only when
  /// it holds a value.
  kOptional,
  /// A `std::optional` member that the array form still must give.
  kNullable,
  /// Missing: the member keeps the value it was constructed with.
  kDefaulted,
};

/// Whether keys that name no member are read and dropped or refused.
enum class UnknownKeys { kIgnore, kRefuse };

/// When a written member is left out.
enum class Omit { kNever, kWhenAbsent, kWhenEmpty };

/// One member of a record, with its type's reader and writer; the record
/// algorithm works on it without knowing the record's type.
class FieldBase {
 public:
  FieldBase(std::string_view key, Presence presence, Omit omit) : key_(key), presence_(presence), omit_(omit) {}
  virtual ~FieldBase() = default;

  std::string_view key() const { return key_; }
  Presence presence() const { return presence_; }
  Omit omit_rule() const { return omit_; }

  virtual DecodeStatus read_text(TextDecoder& d, void* record) const = 0;
  virtual DecodeStatus read_value(const Value& v, void* record) const = 0;
  virtual void write(JsonWriter& w, const void* record) const = 0;
  virtual bool omitted(const void* record) const = 0;

 private:
  std::string_view key_;
  Presence presence_;
  Omit omit_;
};

/// The type-independent part of a record descriptor: its phrases, its
/// members in declaration order, and the one decoding algorithm for both
/// object and array form.
class RecordShape {
 public:
  explicit RecordShape(std::string phrase) : phrase_(std::move(phrase)) {}

  void add(std::unique_ptr<FieldBase> field);
  void set_unknown_keys(UnknownKeys u) { unknown_ = u; }

  /// "struct X" (or "struct variant E::V").
  const std::string& phrase() const { return phrase_; }
  /// "struct X with N elements".
  std::string positional_phrase() const { return with_elements(phrase_, fields_.size()); }
  const std::vector<std::string_view>& names() const { return names_; }
  bool has(std::string_view key) const { return find(key) >= 0; }

  DecodeStatus read_text(TextDecoder& d, void* record) const;
  DecodeStatus read_value(const Value& v, void* record) const;
  /// In declaration order, without the members whose keys are `left_out`.
  void write(JsonWriter& w, const void* record, std::span<const std::string_view> left_out = {}) const;

  /// The members of an object whose key `skip_key` was already taken (the
  /// tag of an internally tagged enumeration); `object` is a generic object.
  DecodeStatus read_object_members(const Value& object, std::string_view skip_key, void* record) const;
  /// Array form from `first` onward (the tag was element 0); elements beyond
  /// the members are "invalid length N, expected K elements in sequence".
  DecodeStatus read_buffered_elements(const Value& array, std::size_t first, void* record) const;
  /// The members without the braces, after a tag already written.
  void write_members(JsonWriter& w, const void* record, std::span<const std::string_view> left_out = {}) const;

 private:
  int find(std::string_view key) const;
  DecodeStatus read_seq_text(TextDecoder& d, void* record) const;
  DecodeStatus read_map_text(TextDecoder& d, void* record) const;
  DecodeStatus check_missing(const std::vector<bool>& seen) const;
  DecodeStatus read_array_elements(const Value& array, std::size_t first, void* record) const;

  std::string phrase_;
  std::vector<std::unique_ptr<FieldBase>> fields_;
  std::vector<std::string_view> names_;
  UnknownKeys unknown_ = UnknownKeys::kIgnore;
};

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

template <class T, class M, class C>
class MemberField final : public FieldBase {
 public:
  MemberField(std::string_view key, M T::*member, Presence presence, Omit omit)
      : FieldBase(key, presence, omit), member_(member) {}

  DecodeStatus read_text(TextDecoder& d, void* record) const override {
    return C::read(d, static_cast<T*>(record)->*member_);
  }
  DecodeStatus read_value(const Value& v, void* record) const override {
    return C::read(v, static_cast<T*>(record)->*member_);
  }
  void write(JsonWriter& w, const void* record) const override {
    C::write(w, static_cast<const T*>(record)->*member_);
  }
  bool omitted(const void* record) const override {
    const M& m = static_cast<const T*>(record)->*member_;
    switch (omit_rule()) {
      case Omit::kNever: return false;
      case Omit::kWhenAbsent:
        if constexpr (is_optional<M>::value) return !m.has_value();
        return false;
      case Omit::kWhenEmpty:
        if constexpr (requires { m.empty(); }) return m.empty();
        return false;
    }
    return false;
  }

 private:
  M T::*member_;
};

}  // namespace detail

/// A record described once: its name, its members in declaration order with
/// their presence, and whether unknown keys are refused. The description
/// drives decoding from text (with positions) and from a parsed value, in
/// object and array form, and encoding in declaration order.
///
/// Members use `Codec<M>` of their type unless a codec is named:
/// `.required<MyCodec>("k", &T::k)` (the codec then reads the member's whole
/// type). Keys are kept as views: pass string literals.
template <class T>
class RecordDescriptor {
 public:
  explicit RecordDescriptor(std::string_view name) : shape_("struct " + std::string(name)) {}

  /// A record-shaped variant of an enumeration ("struct variant E::V").
  static RecordDescriptor variant(std::string_view enumeration, std::string_view variant) {
    return RecordDescriptor(Phrase{"struct variant " + std::string(enumeration) + "::" + std::string(variant)});
  }

  template <class C = void, class M>
  RecordDescriptor&& required(std::string_view key, M T::*member) && {
    return std::move(add<C>(key, member, Presence::kRequired, Omit::kNever));
  }
  /// A `std::optional` member: may be missing or null; left out when empty.
  template <class C = void, class M>
  RecordDescriptor&& optional(std::string_view key, M T::*member) && {
    static_assert(detail::is_optional<M>::value, "optional members are std::optional");
    return std::move(add<C>(key, member, Presence::kOptional, Omit::kWhenAbsent));
  }
  /// Like `optional`, but the array form must still give it.
  template <class C = void, class M>
  RecordDescriptor&& nullable(std::string_view key, M T::*member) && {
    static_assert(detail::is_optional<M>::value, "nullable members are std::optional");
    return std::move(add<C>(key, member, Presence::kNullable, Omit::kWhenAbsent));
  }
  /// May be missing: keeps its constructed value. Written always, or not when
  /// empty with `Omit::kWhenEmpty`.
  template <class C = void, class M>
  RecordDescriptor&& defaulted(std::string_view key, M T::*member, Omit omit = Omit::kNever) && {
    return std::move(add<C>(key, member, Presence::kDefaulted, omit));
  }
  RecordDescriptor&& refuse_unknown_keys() && {
    shape_.set_unknown_keys(UnknownKeys::kRefuse);
    return std::move(*this);
  }

  const RecordShape& shape() const { return shape_; }

 private:
  struct Phrase {
    std::string text;
  };
  explicit RecordDescriptor(Phrase p) : shape_(std::move(p.text)) {}

  template <class C, class M>
  RecordDescriptor& add(std::string_view key, M T::*member, Presence presence, Omit omit) {
    using UseCodec = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    shape_.add(std::make_unique<detail::MemberField<T, M, UseCodec>>(key, member, presence, omit));
    return *this;
  }

  RecordShape shape_;
};

/// A type whose descriptor is found by argument-dependent lookup of
/// `json_record(std::type_identity<T>)`, declared beside the type.
template <class T>
concept DescribedRecord = requires {
  { json_record(std::type_identity<T>{}) } -> std::convertible_to<const RecordDescriptor<T>&>;
};

template <DescribedRecord T>
struct Codec<T> {
  static const RecordShape& shape() { return json_record(std::type_identity<T>{}).shape(); }
  static std::string expecting() { return shape().phrase(); }
  static DecodeStatus read(TextDecoder& d, T& out) { return shape().read_text(d, &out); }
  static DecodeStatus read(const Value& v, T& out) { return shape().read_value(v, &out); }
  static void write(JsonWriter& w, const T& r) { shape().write(w, &r); }
};

/// A described record written without some of its members, for a reader
/// shown less than the wire carries. The form is data over the record's one
/// descriptor: a member added to the record is written here too unless it
/// is named, and the members kept keep their keys, order and value forms.
template <DescribedRecord T>
class RecordWithout {
 public:
  /// A key that names no member would leave in what it meant to take out:
  /// the program stops at the form's first use instead.
  explicit RecordWithout(std::initializer_list<std::string_view> left_out) : left_out_(left_out) {
    for (std::string_view key : left_out_)
      if (!Codec<T>::shape().has(key)) std::abort();
  }

  void write(JsonWriter& w, const T& record) const { Codec<T>::shape().write(w, &record, left_out_); }

 private:
  std::vector<std::string_view> left_out_;
};

}  // namespace orvel::json
