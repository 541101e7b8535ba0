/*
 * Defines small records and their descriptors for the JSON tests: a credential, a slot index of
 * entries keyed by string, an error-code enum, a strict error record and a record with one list.
 * Each descriptor is a function-local static returned by a json_record or json_enum overload on
 * std::type_identity. The order of the chained member calls sets the order of the array form and
 * of written objects.
 */
#pragma once

// Small records shaped like the program's stored credential and slot index,
// so the decoder's messages can be checked against the texts users see.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/json/json.h"

namespace orvel::json::testing {

// Members are declared in descriptor order, so a positional array fills access_token,
// refresh_token, auth_base_url and access_expires_at in turn.
struct Cred {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string auth_base_url;
  // Holds values up to the uint64 maximum, which the text-and-value test round-trips.
  std::uint64_t access_expires_at = 0;
  std::optional<std::uint64_t> refresh_expires_at;
  std::optional<std::string> token_id;
  std::optional<std::string> token_prefix;
  friend bool operator==(const Cred&, const Cred&) = default;
};

inline const RecordDescriptor<Cred>& json_record(std::type_identity<Cred>) {
  // Required members must be present. Optional ones may be absent or null and are left out on
  // writing, as refresh_token set to null shows in the text-and-value test. The seven members here
  // are the count named in the array-form length errors.
  static const auto d = RecordDescriptor<Cred>("Credential")
                            .required("access_token", &Cred::access_token)
                            .optional("refresh_token", &Cred::refresh_token)
                            .required("auth_base_url", &Cred::auth_base_url)
                            .required("access_expires_at", &Cred::access_expires_at)
                            .optional("refresh_expires_at", &Cred::refresh_expires_at)
                            .optional("token_id", &Cred::token_id)
                            .optional("token_prefix", &Cred::token_prefix);
  return d;
}

struct SlotEntry {
  std::optional<std::string> token_id;
  std::optional<std::string> token_prefix;
  std::uint64_t access_expires_at = 0;
  friend bool operator==(const SlotEntry&, const SlotEntry&) = default;
};

inline const RecordDescriptor<SlotEntry>& json_record(std::type_identity<SlotEntry>) {
  // Every member here may be absent: the optionals stay empty, and the defaulted access_expires_at
  // keeps its initializer 0.
  static const auto d = RecordDescriptor<SlotEntry>("SlotIndexEntry")
                            .optional("token_id", &SlotEntry::token_id)
                            .optional("token_prefix", &SlotEntry::token_prefix)
                            .defaulted("access_expires_at", &SlotEntry::access_expires_at);
  return d;
}

struct Slots {
  // std::map keeps the entries ordered by key.
  std::map<std::string, SlotEntry> slots;
  friend bool operator==(const Slots&, const Slots&) = default;
};

inline const RecordDescriptor<Slots>& json_record(std::type_identity<Slots>) {
  // An absent `slots` decodes as an empty map.
  static const auto d = RecordDescriptor<Slots>("SlotIndex").defaulted("slots", &Slots::slots);
  return d;
}

enum class ErrorCode { kSourceUnavailable, kSourceChanged, kToolDenied };

inline const EnumDescriptor<ErrorCode>& json_enum(std::type_identity<ErrorCode>) {
  // Each enumerator maps to its wire name. Decoding any other string fails with the full list of
  // names, and the map form {"name": null} is read as well.
  static const EnumDescriptor<ErrorCode> d({{ErrorCode::kSourceUnavailable, "source_unavailable"},
                                            {ErrorCode::kSourceChanged, "source_changed"},
                                            {ErrorCode::kToolDenied, "source_tool_denied"}});
  return d;
}

// A strict wire record: unknown keys refused, trailing optionals may be
// left out of the array form.
struct WireError {
  ErrorCode code = ErrorCode::kSourceUnavailable;
  std::string message;
  std::optional<std::string> source_id;
  std::optional<std::string> logical_path;
  friend bool operator==(const WireError&, const WireError&) = default;
};

inline const RecordDescriptor<WireError>& json_record(std::type_identity<WireError>) {
  static const auto d = RecordDescriptor<WireError>("SourceErrorV1")
                            .required("code", &WireError::code)
                            .required("message", &WireError::message)
                            .optional("source_id", &WireError::source_id)
                            .optional("logical_path", &WireError::logical_path)
                            .refuse_unknown_keys();
  return d;
}

struct OneField {
  std::vector<std::string> roots;
};

inline const RecordDescriptor<OneField>& json_record(std::type_identity<OneField>) {
  static const auto d = RecordDescriptor<OneField>("SourceStructureArgumentsV1").required("roots", &OneField::roots);
  return d;
}

}  // namespace orvel::json::testing
