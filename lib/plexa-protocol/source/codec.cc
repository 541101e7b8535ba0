/*
 * Binds the source protocol's enums and records to their JSON form. Enum tables pair enumerators
 * with wire strings. Record descriptors give each field's key, mark it required, optional or
 * defaulted, and end by refusing unknown keys. Tagged descriptors pick one record among
 * alternatives by a single key. Each accessor builds its descriptor in a function-local static on
 * the first call and returns a reference to it, so every caller shares one table. The tool-name
 * enum and the tool-arguments choice both index kToolWireNames, which keeps them paired by
 * position.
 */
#include "lib/plexa-protocol/source/codec.h"

#include <algorithm>

namespace orvel::plexa::source {

// ---------------------------------------------------------------- enums

const EnumOf<SourceToolNameV1>& json_enum(Id<SourceToolNameV1>) {
  using T = SourceToolNameV1;
  // Tool wire strings come from kToolWireNames by index instead of being written out. The
  // arguments choice at the end of this file uses the same indexes: entry 0 names both source_list
  // and SourceListArgumentsV1, and entry 6 names both git_history and GitHistoryArgumentsV1.
  // Reordering either list alone would pair a tool's name with another tool's arguments.
  static const EnumOf<T> d({{T::source_list, kToolWireNames[0]},
                            {T::source_search, kToolWireNames[1]},
                            {T::source_read, kToolWireNames[2]},
                            {T::source_structure, kToolWireNames[3]},
                            {T::obsidian_links, kToolWireNames[4]},
                            {T::git_diff, kToolWireNames[5]},
                            {T::git_history, kToolWireNames[6]}});
  // A function-local static is initialized once, on the first call. C++ runs that initialization
  // only once even when several threads make the first call together, and the returned reference
  // stays valid for the rest of the program.
  return d;
}

const EnumOf<SourceErrorCodeV1>& json_enum(Id<SourceErrorCodeV1>) {
  using T = SourceErrorCodeV1;
  // Each code's wire text is its enumerator name. client_upgrade_required and
  // source_protocol_incompatible also appear in the reject table below with the same text. Each
  // table spells its strings out, so renaming one means changing both to keep the same text on the
  // wire.
  static const EnumOf<T> d({{T::source_client_disconnected, "source_client_disconnected"},
                            {T::source_unavailable, "source_unavailable"},
                            {T::source_changed, "source_changed"},
                            {T::source_protocol_incompatible, "source_protocol_incompatible"},
                            {T::client_upgrade_required, "client_upgrade_required"},
                            {T::source_grant_invalid, "source_grant_invalid"},
                            {T::source_tool_denied, "source_tool_denied"},
                            {T::source_budget_exhausted, "source_budget_exhausted"},
                            {T::source_evidence_invalid, "source_evidence_invalid"}});
  return d;
}

const EnumOf<SourceRejectCodeV1>& json_enum(Id<SourceRejectCodeV1>) {
  using T = SourceRejectCodeV1;
  // Only two codes are listed, a subset of the error codes above, so a reject code string outside
  // these two has no entry in this table.
  static const EnumOf<T> d({{T::client_upgrade_required, "client_upgrade_required"},
                            {T::source_protocol_incompatible, "source_protocol_incompatible"}});
  return d;
}

const EnumOf<SourceHeartbeatOriginV1>& json_enum(Id<SourceHeartbeatOriginV1>) {
  using T = SourceHeartbeatOriginV1;
  // Two origins, one for each end of a session.
  static const EnumOf<T> d({{T::client, "client"}, {T::server, "server"}});
  return d;
}

const EnumOf<SourceKindV1>& json_enum(Id<SourceKindV1>) {
  using T = SourceKindV1;
  // Three source kinds. Each string is the enumerator's own name.
  static const EnumOf<T> d({{T::directory, "directory"}, {T::obsidian, "obsidian"}, {T::git, "git"}});
  return d;
}

const EnumOf<SourceCapabilityKeyRoleV1>& json_enum(Id<SourceCapabilityKeyRoleV1>) {
  using T = SourceCapabilityKeyRoleV1;
  // Two key roles, current and next. Their text is what a SourceCapabilityKeyV1 carries under its
  // role key.
  static const EnumOf<T> d({{T::current, "current"}, {T::next, "next"}});
  return d;
}

const EnumOf<SourceSignatureAlgorithmV1>& json_enum(Id<SourceSignatureAlgorithmV1>) {
  using T = SourceSignatureAlgorithmV1;
  // A single entry, so ed25519 is the only algorithm text this table maps. The capability
  // envelope's algorithm field defaults to the same enumerator.
  static const EnumOf<T> d({{T::ed25519, "ed25519"}});
  return d;
}

const EnumOf<SourceEntryKindV1>& json_enum(Id<SourceEntryKindV1>) {
  using T = SourceEntryKindV1;
  // The two entry kinds, matching the kind key of SourceEntryV1 below.
  static const EnumOf<T> d({{T::file, "file"}, {T::directory, "directory"}});
  return d;
}

const EnumOf<SourceLinkKindV1>& json_enum(Id<SourceLinkKindV1>) {
  using T = SourceLinkKindV1;
  // Only two values. The direction table below spells them the same way and adds both.
  static const EnumOf<T> d({{T::outgoing, "outgoing"}, {T::incoming, "incoming"}});
  return d;
}

const EnumOf<SourceLinkDirectionV1>& json_enum(Id<SourceLinkDirectionV1>) {
  using T = SourceLinkDirectionV1;
  // both appears only here, so a link's own kind never takes it.
  static const EnumOf<T> d({{T::outgoing, "outgoing"}, {T::incoming, "incoming"}, {T::both, "both"}});
  return d;
}

const EnumOf<SourceJobRoleV1>& json_enum(Id<SourceJobRoleV1>) {
  using T = SourceJobRoleV1;
  // Four message roles. The strings are written out here, separate from the other tables, even
  // where a word is also used elsewhere.
  static const EnumOf<T> d(
      {{T::system, "system"}, {T::user, "user"}, {T::assistant, "assistant"}, {T::tool, "tool"}});
  return d;
}

// -------------------------------------------------------------- records

const RecordOf<SourceErrorV1>& json_record(Id<SourceErrorV1>) {
  using T = SourceErrorV1;
  // An error needs only its code and message. source_id and logical_path may be left out.
  static const auto d = RecordOf<T>("SourceErrorV1")
                            .required("code", &T::code)
                            .required("message", &T::message)
                            .optional("source_id", &T::source_id)
                            .optional("logical_path", &T::logical_path)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<AdvertisedSourceV1>& json_record(Id<AdvertisedSourceV1>) {
  using T = AdvertisedSourceV1;
  // content_digest is the only optional field. Every advertised source must name its kind, tools
  // and adapter_policy_hash.
  static const auto d = RecordOf<T>("AdvertisedSourceV1")
                            .required("source_id", &T::source_id)
                            .required("kind", &T::kind)
                            .required("tools", &T::tools)
                            .required("adapter_policy_hash", &T::adapter_policy_hash)
                            .optional("content_digest", &T::content_digest)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceCapabilityKeyV1>& json_record(Id<SourceCapabilityKeyV1>) {
  using T = SourceCapabilityKeyV1;
  // All four fields are required, including the role and algorithm mapped by the enum tables
  // above.
  static const auto d = RecordOf<T>("SourceCapabilityKeyV1")
                            .required("key_id", &T::key_id)
                            .required("role", &T::role)
                            .required("algorithm", &T::algorithm)
                            .required("public_key", &T::public_key)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceSessionHelloV1>& json_record(Id<SourceSessionHelloV1>) {
  using T = SourceSessionHelloV1;
  // A hello must carry all four fields, even when its capabilities or sources list is empty.
  static const auto d = RecordOf<T>("SourceSessionHelloV1")
                            .required("protocol_version", &T::protocol_version)
                            .required("client_version", &T::client_version)
                            .required("capabilities", &T::capabilities)
                            .required("sources", &T::sources)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceSessionAcceptV1>& json_record(Id<SourceSessionAcceptV1>) {
  using T = SourceSessionAcceptV1;
  // All five fields are required, so an accept always carries its capability keys and its
  // heartbeat interval.
  static const auto d = RecordOf<T>("SourceSessionAcceptV1")
                            .required("protocol_version", &T::protocol_version)
                            .required("client_id", &T::client_id)
                            .required("heartbeat_interval_seconds", &T::heartbeat_interval_seconds)
                            .required("capability_keys", &T::capability_keys)
                            .required("accepted_capabilities", &T::accepted_capabilities)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceSessionRejectV1>& json_record(Id<SourceSessionRejectV1>) {
  using T = SourceSessionRejectV1;
  // supported_protocol_versions is required on every reject, whichever of the two reject codes it
  // carries.
  static const auto d = RecordOf<T>("SourceSessionRejectV1")
                            .required("protocol_version", &T::protocol_version)
                            .required("code", &T::code)
                            .required("message", &T::message)
                            .required("supported_protocol_versions", &T::supported_protocol_versions)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceSessionHeartbeatV1>& json_record(Id<SourceSessionHeartbeatV1>) {
  using T = SourceSessionHeartbeatV1;
  // Every heartbeat names its origin, client id, send time and active jobs.
  static const auto d = RecordOf<T>("SourceSessionHeartbeatV1")
                            .required("protocol_version", &T::protocol_version)
                            .required("origin", &T::origin)
                            .required("client_id", &T::client_id)
                            .required("sent_at", &T::sent_at)
                            .required("active_jobs", &T::active_jobs)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceLocationV1>& json_record(Id<SourceLocationV1>) {
  using T = SourceLocationV1;
  // Both line numbers are required. This descriptor sets no rule between them.
  static const auto d = RecordOf<T>("SourceLocationV1")
                            .required("start_line", &T::start_line)
                            .required("end_line", &T::end_line)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceEntryV1>& json_record(Id<SourceEntryV1>) {
  using T = SourceEntryV1;
  // readable is required on every entry, next to its kind and byte size.
  static const auto d = RecordOf<T>("SourceEntryV1")
                            .required("logical_path", &T::logical_path)
                            .required("kind", &T::kind)
                            .required("byte_size", &T::byte_size)
                            .required("readable", &T::readable)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceOutlineNodeV1>& json_record(Id<SourceOutlineNodeV1>) {
  using T = SourceOutlineNodeV1;
  // Unlike SourceLinkV1 below, an outline node must have a location, and only block_id may be left
  // out.
  static const auto d = RecordOf<T>("SourceOutlineNodeV1")
                            .required("title", &T::title)
                            .required("depth", &T::depth)
                            .required("location", &T::location)
                            .optional("block_id", &T::block_id)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceLinkV1>& json_record(Id<SourceLinkV1>) {
  using T = SourceLinkV1;
  // A link needs only a path and a kind. location and block_id are optional.
  static const auto d = RecordOf<T>("SourceLinkV1")
                            .required("logical_path", &T::logical_path)
                            .required("kind", &T::kind)
                            .optional("location", &T::location)
                            .optional("block_id", &T::block_id)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceCommitV1>& json_record(Id<SourceCommitV1>) {
  using T = SourceCommitV1;
  // Three required fields and no optional ones.
  static const auto d = RecordOf<T>("SourceCommitV1")
                            .required("commit_id", &T::commit_id)
                            .required("authored_at", &T::authored_at)
                            .required("subject", &T::subject)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceEvidenceRecordV1>& json_record(Id<SourceEvidenceRecordV1>) {
  using T = SourceEvidenceRecordV1;
  // All eight fields are required. By contrast SourceToolResultV1 makes logical_path, content_hash
  // and location optional, so an evidence record always carries a path, a hash and a location.
  static const auto d = RecordOf<T>("SourceEvidenceRecordV1")
                            .required("call_id", &T::call_id)
                            .required("evidence_id", &T::evidence_id)
                            .required("source_id", &T::source_id)
                            .required("revision_id", &T::revision_id)
                            .required("logical_path", &T::logical_path)
                            .required("content_hash", &T::content_hash)
                            .required("location", &T::location)
                            .required("payload", &T::payload)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceToolResultV1>& json_record(Id<SourceToolResultV1>) {
  using T = SourceToolResultV1;
  // truncated and payload are required on every result. continuation is optional, like the path,
  // hash and location.
  static const auto d = RecordOf<T>("SourceToolResultV1")
                            .required("protocol_version", &T::protocol_version)
                            .required("call_id", &T::call_id)
                            .required("source_id", &T::source_id)
                            .required("revision_id", &T::revision_id)
                            .optional("logical_path", &T::logical_path)
                            .optional("content_hash", &T::content_hash)
                            .optional("location", &T::location)
                            .required("truncated", &T::truncated)
                            .optional("continuation", &T::continuation)
                            .required("payload", &T::payload)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceToolBudgetV1>& json_record(Id<SourceToolBudgetV1>) {
  using T = SourceToolBudgetV1;
  // The five keys here are also written, in this order, by canonical_claims_bytes in
  // capability.cc, and that is where the grant's signature is checked over them.
  static const auto d = RecordOf<T>("SourceToolBudgetV1")
                            .required("max_tool_calls", &T::max_tool_calls)
                            .required("max_returned_bytes", &T::max_returned_bytes)
                            .required("max_single_read_bytes", &T::max_single_read_bytes)
                            .required("max_results_per_call", &T::max_results_per_call)
                            .required("max_client_wall_clock_seconds", &T::max_client_wall_clock_seconds)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceToolPolicyV1>& json_record(Id<SourceToolPolicyV1>) {
  using T = SourceToolPolicyV1;
  // The two fields here also appear, under the same keys, inside SourceCapabilityClaimsV1.
  static const auto d = RecordOf<T>("SourceToolPolicyV1")
                            .required("allowed_tools", &T::allowed_tools)
                            .required("budget", &T::budget)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceJobCorrelationV1>& json_record(Id<SourceJobCorrelationV1>) {
  using T = SourceJobCorrelationV1;
  // All four identifiers are required. veltrin_run_id and attempt_id share their key names with
  // the capability claims.
  static const auto d = RecordOf<T>("SourceJobCorrelationV1")
                            .required("quorum_id", &T::quorum_id)
                            .required("veltrin_run_id", &T::veltrin_run_id)
                            .required("attempt_id", &T::attempt_id)
                            .required("reviewer_slot", &T::reviewer_slot)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceJobMessageV1>& json_record(Id<SourceJobMessageV1>) {
  using T = SourceJobMessageV1;
  // call_id is the only optional field. role and content are required.
  static const auto d = RecordOf<T>("SourceJobMessageV1")
                            .required("role", &T::role)
                            .required("content", &T::content)
                            .optional("call_id", &T::call_id)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceByteRangeV1>& json_record(Id<SourceByteRangeV1>) {
  using T = SourceByteRangeV1;
  // A range needs both ends. This descriptor puts no order on them.
  static const auto d = RecordOf<T>("SourceByteRangeV1")
                            .required("start_byte", &T::start_byte)
                            .required("end_byte", &T::end_byte)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceListArgumentsV1>& json_record(Id<SourceListArgumentsV1>) {
  using T = SourceListArgumentsV1;
  // prefix may be absent, but depth and limit must always be sent.
  static const auto d = RecordOf<T>("SourceListArgumentsV1")
                            .optional("prefix", &T::prefix)
                            .required("depth", &T::depth)
                            .required("limit", &T::limit)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceSearchArgumentsV1>& json_record(Id<SourceSearchArgumentsV1>) {
  using T = SourceSearchArgumentsV1;
  // query and limit are required, and path_filter is optional.
  static const auto d = RecordOf<T>("SourceSearchArgumentsV1")
                            .required("query", &T::query)
                            .optional("path_filter", &T::path_filter)
                            .required("limit", &T::limit)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceReadArgumentsV1>& json_record(Id<SourceReadArgumentsV1>) {
  using T = SourceReadArgumentsV1;
  // Only logical_path is required. lines and bytes are each optional.
  static const auto d = RecordOf<T>("SourceReadArgumentsV1")
                            .required("logical_path", &T::logical_path)
                            .optional("lines", &T::lines)
                            .optional("bytes", &T::bytes)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceStructureArgumentsV1>& json_record(Id<SourceStructureArgumentsV1>) {
  using T = SourceStructureArgumentsV1;
  // A single required key.
  static const auto d = RecordOf<T>("SourceStructureArgumentsV1")
                            .required("logical_path", &T::logical_path)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<ObsidianLinksArgumentsV1>& json_record(Id<ObsidianLinksArgumentsV1>) {
  using T = ObsidianLinksArgumentsV1;
  // direction takes the three values of the SourceLinkDirectionV1 table, both included. block_id
  // is optional.
  static const auto d = RecordOf<T>("ObsidianLinksArgumentsV1")
                            .required("logical_path", &T::logical_path)
                            .optional("block_id", &T::block_id)
                            .required("direction", &T::direction)
                            .required("limit", &T::limit)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<GitDiffArgumentsV1>& json_record(Id<GitDiffArgumentsV1>) {
  using T = GitDiffArgumentsV1;
  // base, head and path_filter may be absent. include_frozen_dirty_patch and limit must be sent
  // every time.
  static const auto d = RecordOf<T>("GitDiffArgumentsV1")
                            .optional("base", &T::base)
                            .optional("head", &T::head)
                            .optional("path_filter", &T::path_filter)
                            .required("include_frozen_dirty_patch", &T::include_frozen_dirty_patch)
                            .required("limit", &T::limit)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<GitHistoryArgumentsV1>& json_record(Id<GitHistoryArgumentsV1>) {
  using T = GitHistoryArgumentsV1;
  static const auto d = RecordOf<T>("GitHistoryArgumentsV1")
                            .required("logical_path", &T::logical_path)
                            .required("limit", &T::limit)
                            .refuse_unknown_keys();
  return d;
}

// protocol_version, call_id, source_id, revision_id and arguments are required on every call. Only
// evidence_ids and continuation may be absent.
const RecordOf<SourceToolCallV1>& json_record(Id<SourceToolCallV1>) {
  using T = SourceToolCallV1;
  // A missing `evidence_ids` is an empty list, but `null` is refused like
  // any list given as null; an empty list is not written.
  static const auto d = RecordOf<T>("SourceToolCallV1")
                            .required("protocol_version", &T::protocol_version)
                            .required("call_id", &T::call_id)
                            .required("source_id", &T::source_id)
                            .required("revision_id", &T::revision_id)
                            .required("arguments", &T::arguments)
                            .defaulted("evidence_ids", &T::evidence_ids, json::Omit::kWhenEmpty)
                            .optional("continuation", &T::continuation)
                            .refuse_unknown_keys();
  return d;
}

const RecordOf<SourceToolTranscriptEntryV1>& json_record(Id<SourceToolTranscriptEntryV1>) {
  using T = SourceToolTranscriptEntryV1;
  // A transcript entry pairs a call with its outcome and both timestamps, and every one of the
  // four is required.
  static const auto d = RecordOf<T>("SourceToolTranscriptEntryV1")
                            .required("call", &T::call)
                            .required("outcome", &T::outcome)
                            .required("started_at", &T::started_at)
                            .required("completed_at", &T::completed_at)
                            .refuse_unknown_keys();
  return d;
}

// ------------------------------------------------------- one-key choices

const json::TaggedDescriptor<SourceSessionFrameV1>& json_tagged(Id<SourceSessionFrameV1>) {
  // External tagging: a frame is written as an object with one key (hello, accept, reject or
  // heartbeat) whose value is that record.
  static const auto d = json::TaggedDescriptor<SourceSessionFrameV1>::external("SourceSessionFrameV1")
                            .alternative<SourceSessionHelloV1>("hello")
                            .alternative<SourceSessionAcceptV1>("accept")
                            .alternative<SourceSessionRejectV1>("reject")
                            .alternative<SourceSessionHeartbeatV1>("heartbeat");
  return d;
}

const json::TaggedDescriptor<SourceToolPayloadV1>& json_tagged(Id<SourceToolPayloadV1>) {
  // Seven payload shapes, each under its own key.
  static const auto d = json::TaggedDescriptor<SourceToolPayloadV1>::external("SourceToolPayloadV1")
                            .alternative<SourceTextPayloadV1>("text")
                            .alternative<SourceEntriesPayloadV1>("entries")
                            .alternative<SourceMatchesPayloadV1>("matches")
                            .alternative<SourceOutlinePayloadV1>("outline")
                            .alternative<SourceLinksPayloadV1>("links")
                            .alternative<SourceDiffChunksPayloadV1>("diff_chunks")
                            .alternative<SourceCommitsPayloadV1>("commits");
  return d;
}

const json::TaggedDescriptor<SourceToolOutcomeV1>& json_tagged(Id<SourceToolOutcomeV1>) {
  // An outcome is either a result or an error, never both, because only one key names the
  // alternative.
  static const auto d = json::TaggedDescriptor<SourceToolOutcomeV1>::external("SourceToolOutcomeV1")
                            .alternative<SourceToolResultV1>("result")
                            .alternative<SourceErrorV1>("error");
  return d;
}

const json::TaggedDescriptor<SourceToolArgumentsV1>& json_tagged(Id<SourceToolArgumentsV1>) {
  // Arguments are keyed by the tool's wire name, by the same indexes as the tool-name table at the
  // top of this file.
  static const auto d = json::TaggedDescriptor<SourceToolArgumentsV1>::external("SourceToolArgumentsV1")
                            .alternative<SourceListArgumentsV1>(kToolWireNames[0])
                            .alternative<SourceSearchArgumentsV1>(kToolWireNames[1])
                            .alternative<SourceReadArgumentsV1>(kToolWireNames[2])
                            .alternative<SourceStructureArgumentsV1>(kToolWireNames[3])
                            .alternative<ObsidianLinksArgumentsV1>(kToolWireNames[4])
                            .alternative<GitDiffArgumentsV1>(kToolWireNames[5])
                            .alternative<GitHistoryArgumentsV1>(kToolWireNames[6]);
  return d;
}

}  // namespace orvel::plexa::source
