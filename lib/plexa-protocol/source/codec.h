/*
 * Declares, for every enum, record and variant of the source session, the function that returns
 * its JSON description; each is an overload on a `std::type_identity` tag, so one name serves
 * every type. Once these exist, `json::Codec<T>` for any of these types reads and writes through
 * the description. The single-member payload wrappers instead get `Codec` specializations through
 * `NewtypeCodec`, so each payload's JSON is its member alone, with no object around it. The named
 * `serialize_`/`deserialize_` functions at the end only forward to `json::Codec`, giving callers
 * fixed entry points that do not name the codec machinery.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/source/policy.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/source/source_error.h"
#include "lib/plexa-protocol/source/tool.h"
#include "lib/plexa-protocol/source/tool_name.h"

/// How each record and one-key choice of the source session is read and written: one
/// description per record, found by the JSON reader through
/// `json_record`/`json_enum`, so that records nesting these ones (the job
/// channel's) describe themselves with the same few lines.
///
/// Every record refuses unknown and repeated keys; optional members may be
/// missing or null and are left out, key included, when they hold nothing.
namespace orvel::plexa::source {

template <class E>
using EnumOf = json::EnumDescriptor<E>;
template <class T>
using RecordOf = json::RecordDescriptor<T>;
// `Id<T>` is an empty tag that carries only a type, so overloads of `json_enum`, `json_record` and
// `json_tagged` differ by their tag alone and the right one is chosen at compile time.
template <class T>
using Id = std::type_identity<T>;

// The tag's template argument puts this namespace into argument-dependent lookup, so a new enum's
// overload must be declared here, in `orvel::plexa::source`, to be found.
const EnumOf<SourceToolNameV1>& json_enum(Id<SourceToolNameV1>);
const EnumOf<SourceErrorCodeV1>& json_enum(Id<SourceErrorCodeV1>);
const EnumOf<SourceRejectCodeV1>& json_enum(Id<SourceRejectCodeV1>);
const EnumOf<SourceHeartbeatOriginV1>& json_enum(Id<SourceHeartbeatOriginV1>);
const EnumOf<SourceKindV1>& json_enum(Id<SourceKindV1>);
const EnumOf<SourceCapabilityKeyRoleV1>& json_enum(Id<SourceCapabilityKeyRoleV1>);
const EnumOf<SourceSignatureAlgorithmV1>& json_enum(Id<SourceSignatureAlgorithmV1>);
const EnumOf<SourceEntryKindV1>& json_enum(Id<SourceEntryKindV1>);
const EnumOf<SourceLinkKindV1>& json_enum(Id<SourceLinkKindV1>);
const EnumOf<SourceLinkDirectionV1>& json_enum(Id<SourceLinkDirectionV1>);
const EnumOf<SourceJobRoleV1>& json_enum(Id<SourceJobRoleV1>);

// One record description per struct; the nested records (location, entry, commit, budget and the
// like) are reached through the records that hold them, so every one of them needs its own
// overload.
const RecordOf<SourceErrorV1>& json_record(Id<SourceErrorV1>);
const RecordOf<AdvertisedSourceV1>& json_record(Id<AdvertisedSourceV1>);
const RecordOf<SourceCapabilityKeyV1>& json_record(Id<SourceCapabilityKeyV1>);
const RecordOf<SourceSessionHelloV1>& json_record(Id<SourceSessionHelloV1>);
const RecordOf<SourceSessionAcceptV1>& json_record(Id<SourceSessionAcceptV1>);
const RecordOf<SourceSessionRejectV1>& json_record(Id<SourceSessionRejectV1>);
const RecordOf<SourceSessionHeartbeatV1>& json_record(Id<SourceSessionHeartbeatV1>);
const RecordOf<SourceLocationV1>& json_record(Id<SourceLocationV1>);
const RecordOf<SourceEntryV1>& json_record(Id<SourceEntryV1>);
const RecordOf<SourceOutlineNodeV1>& json_record(Id<SourceOutlineNodeV1>);
const RecordOf<SourceLinkV1>& json_record(Id<SourceLinkV1>);
const RecordOf<SourceCommitV1>& json_record(Id<SourceCommitV1>);
const RecordOf<SourceEvidenceRecordV1>& json_record(Id<SourceEvidenceRecordV1>);
const RecordOf<SourceToolResultV1>& json_record(Id<SourceToolResultV1>);
const RecordOf<SourceToolBudgetV1>& json_record(Id<SourceToolBudgetV1>);
const RecordOf<SourceToolPolicyV1>& json_record(Id<SourceToolPolicyV1>);
const RecordOf<SourceJobCorrelationV1>& json_record(Id<SourceJobCorrelationV1>);
const RecordOf<SourceJobMessageV1>& json_record(Id<SourceJobMessageV1>);
const RecordOf<SourceByteRangeV1>& json_record(Id<SourceByteRangeV1>);
const RecordOf<SourceListArgumentsV1>& json_record(Id<SourceListArgumentsV1>);
const RecordOf<SourceSearchArgumentsV1>& json_record(Id<SourceSearchArgumentsV1>);
const RecordOf<SourceReadArgumentsV1>& json_record(Id<SourceReadArgumentsV1>);
const RecordOf<SourceStructureArgumentsV1>& json_record(Id<SourceStructureArgumentsV1>);
const RecordOf<ObsidianLinksArgumentsV1>& json_record(Id<ObsidianLinksArgumentsV1>);
const RecordOf<GitDiffArgumentsV1>& json_record(Id<GitDiffArgumentsV1>);
const RecordOf<GitHistoryArgumentsV1>& json_record(Id<GitHistoryArgumentsV1>);
const RecordOf<SourceToolCallV1>& json_record(Id<SourceToolCallV1>);
const RecordOf<SourceToolTranscriptEntryV1>& json_record(Id<SourceToolTranscriptEntryV1>);

// The four variant types choose one alternative per value and are described by tagged descriptions
// rather than record ones.
const json::TaggedDescriptor<SourceSessionFrameV1>& json_tagged(Id<SourceSessionFrameV1>);
const json::TaggedDescriptor<SourceToolPayloadV1>& json_tagged(Id<SourceToolPayloadV1>);
const json::TaggedDescriptor<SourceToolOutcomeV1>& json_tagged(Id<SourceToolOutcomeV1>);
const json::TaggedDescriptor<SourceToolArgumentsV1>& json_tagged(Id<SourceToolArgumentsV1>);

/// Content carried under a payload kind's key: the wrapper's one member.
template <class W, class M, M W::*member>
struct NewtypeCodec {
  // The expectation reported on a decoding failure is the member's, so an error inside a payload
  // names the inner type (a string or a list) rather than the wrapper.
  static std::string expecting() { return json::Codec<M>::expecting(); }
  // Reads straight into the member through the pointer-to-member template argument; the wrapper
  // itself never appears in the JSON.
  static json::DecodeStatus read(json::TextDecoder& d, W& out) { return json::Codec<M>::read(d, out.*member); }
  // The same route for an already parsed value, so text and parsed input decode a payload alike.
  static json::DecodeStatus read(const json::Value& v, W& out) { return json::Codec<M>::read(v, out.*member); }
  // Writes only the member's JSON: a text payload holding "abc" is written as the string "abc",
  // and an entries payload as a bare array of entries.
  static void write(json::JsonWriter& w, const W& in) { json::Codec<M>::write(w, in.*member); }
};

}  // namespace orvel::plexa::source

namespace orvel::json {

// Each specialization below binds a wrapper to its single member; a new payload wrapper needs one
// like these, or its `Codec` falls back to whatever the library would otherwise use for it.
template <>
struct Codec<::orvel::plexa::source::SourceTextPayloadV1>
    : ::orvel::plexa::source::NewtypeCodec<::orvel::plexa::source::SourceTextPayloadV1, std::string,
                                           &::orvel::plexa::source::SourceTextPayloadV1::text> {};
template <>
struct Codec<::orvel::plexa::source::SourceEntriesPayloadV1>
    : ::orvel::plexa::source::NewtypeCodec<::orvel::plexa::source::SourceEntriesPayloadV1,
                                           std::vector<::orvel::plexa::source::SourceEntryV1>,
                                           &::orvel::plexa::source::SourceEntriesPayloadV1::entries> {};
template <>
struct Codec<::orvel::plexa::source::SourceMatchesPayloadV1>
    : ::orvel::plexa::source::NewtypeCodec<::orvel::plexa::source::SourceMatchesPayloadV1,
                                           std::vector<::orvel::plexa::source::SourceEvidenceRecordV1>,
                                           &::orvel::plexa::source::SourceMatchesPayloadV1::matches> {};
template <>
struct Codec<::orvel::plexa::source::SourceOutlinePayloadV1>
    : ::orvel::plexa::source::NewtypeCodec<::orvel::plexa::source::SourceOutlinePayloadV1,
                                           std::vector<::orvel::plexa::source::SourceOutlineNodeV1>,
                                           &::orvel::plexa::source::SourceOutlinePayloadV1::outline> {};
template <>
struct Codec<::orvel::plexa::source::SourceLinksPayloadV1>
    : ::orvel::plexa::source::NewtypeCodec<::orvel::plexa::source::SourceLinksPayloadV1,
                                           std::vector<::orvel::plexa::source::SourceLinkV1>,
                                           &::orvel::plexa::source::SourceLinksPayloadV1::links> {};
// Diff chunks and matches have the same element type but stay separate wrapper types, so a payload
// variant can still tell them apart by type.
template <>
struct Codec<::orvel::plexa::source::SourceDiffChunksPayloadV1>
    : ::orvel::plexa::source::NewtypeCodec<::orvel::plexa::source::SourceDiffChunksPayloadV1,
                                           std::vector<::orvel::plexa::source::SourceEvidenceRecordV1>,
                                           &::orvel::plexa::source::SourceDiffChunksPayloadV1::diff_chunks> {};
template <>
struct Codec<::orvel::plexa::source::SourceCommitsPayloadV1>
    : ::orvel::plexa::source::NewtypeCodec<::orvel::plexa::source::SourceCommitsPayloadV1,
                                           std::vector<::orvel::plexa::source::SourceCommitV1>,
                                           &::orvel::plexa::source::SourceCommitsPayloadV1::commits> {};

}  // namespace orvel::json

namespace orvel::plexa::source {

/// A tool's dotted wire name, matched exactly; otherwise the unknown-variant
/// error that lists the seven names in order.
inline json::DecodeStatus tool_name_from_str(std::string_view text, SourceToolNameV1& out) {
  // Goes through the same enum description used when decoding a tool name inside JSON, so this
  // lookup and the wire names cannot drift apart.
  return json::Codec<SourceToolNameV1>::resolve(text, out);
}

// The named readers and writers that the job channel and the source
// connection call; each is the record's description at work.
inline void serialize_source_error(const SourceErrorV1& e, json::JsonWriter& w) { json::Codec<SourceErrorV1>::write(w, e); }
// The error comes back as the returned status; the caller must check it before using `e`.
inline json::DecodeStatus deserialize_source_error(json::TextDecoder& d, SourceErrorV1& e) { return json::Codec<SourceErrorV1>::read(d, e); }
// Calls and outcomes have their own pair of functions because a call is a record while an outcome
// is a tagged variant.
inline void serialize_tool_call(const SourceToolCallV1& c, json::JsonWriter& w) { json::Codec<SourceToolCallV1>::write(w, c); }
inline json::DecodeStatus deserialize_tool_call(json::TextDecoder& d, SourceToolCallV1& c) { return json::Codec<SourceToolCallV1>::read(d, c); }
inline void serialize_tool_outcome(const SourceToolOutcomeV1& o, json::JsonWriter& w) { json::Codec<SourceToolOutcomeV1>::write(w, o); }
inline json::DecodeStatus deserialize_tool_outcome(json::TextDecoder& d, SourceToolOutcomeV1& o) { return json::Codec<SourceToolOutcomeV1>::read(d, o); }
// Written as one JSON array, each element through the evidence record's description.
inline void serialize_evidence_records(const std::vector<SourceEvidenceRecordV1>& r, json::JsonWriter& w) {
  json::Codec<std::vector<SourceEvidenceRecordV1>>::write(w, r);
}
// A duplicate `evidence_id` is not refused here; that check belongs to validation.
inline json::DecodeStatus deserialize_evidence_records(json::TextDecoder& d, std::vector<SourceEvidenceRecordV1>& r) {
  return json::Codec<std::vector<SourceEvidenceRecordV1>>::read(d, r);
}
// The transcript is an array of transcript entries, in the order given.
inline void serialize_tool_transcript(const std::vector<SourceToolTranscriptEntryV1>& t, json::JsonWriter& w) {
  json::Codec<std::vector<SourceToolTranscriptEntryV1>>::write(w, t);
}
inline json::DecodeStatus deserialize_tool_transcript(json::TextDecoder& d, std::vector<SourceToolTranscriptEntryV1>& t) {
  return json::Codec<std::vector<SourceToolTranscriptEntryV1>>::read(d, t);
}

}  // namespace orvel::plexa::source
