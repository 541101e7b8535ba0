/*
 * Encodes and decodes session frames through the JSON codec, and checks each record kind against
 * fixed field rules. Decoding and checking are separate steps: deserialize_session_frame reads
 * only the shape, and validate_session_frame then dispatches on the active alternative to the
 * validator for that kind. Each validator runs its checks in a fixed order and returns the first
 * failure, so the order of statements decides which text a peer sees. Nested records, advertised
 * sources and capability keys, go through their own validators, called from the frame validators.
 */
#include "lib/plexa-protocol/source/session.h"

#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/validate.h"

namespace orvel::plexa::source {

void serialize_session_frame(const SourceSessionFrameV1& frame, json::JsonWriter& out) {
  json::Codec<SourceSessionFrameV1>::write(out, frame);
}

// This only reads the frame; none of the field rules of validate_session_frame is applied here.
json::DecodeStatus deserialize_session_frame(json::TextDecoder& in, SourceSessionFrameV1& out) {
  return json::Codec<SourceSessionFrameV1>::read(in, out);
}

Status validate_session_hello(const SourceSessionHelloV1& hello) {
  ORVEL_TRY(check_protocol_version(hello.protocol_version));
  ORVEL_TRY(check_bounded_text("client_version", hello.client_version, 64));
  // The count is capped before any entry is checked, so an oversized list fails on its size even
  // when its entries are also malformed.
  if (hello.capabilities.size() > 32)
    return invalid("capabilities must contain at most 32 entries");
  for (const std::string& capability : hello.capabilities)
    ORVEL_TRY(check_lower_name("capabilities", capability, 64));
  // Each entry's shape is checked before duplicates are sought, so a malformed entry reports its
  // own text first. The views point into hello.capabilities for the length of the call.
  ORVEL_TRY(check_distinct("capabilities", {hello.capabilities.begin(), hello.capabilities.end()}));
  if (hello.sources.size() > 256) return invalid("sources must contain at most 256 entries");
  // The source_id views are gathered during the same pass that validates each source, so the
  // duplicate check needs no second walk.
  std::vector<std::string_view> ids;
  ids.reserve(hello.sources.size());
  for (const AdvertisedSourceV1& source : hello.sources) {
    ORVEL_TRY(validate_advertised_source(source));
    ids.push_back(source.source_id);
  }
  ORVEL_TRY(check_distinct("sources", ids));
  return {};
}

Status validate_advertised_source(const AdvertisedSourceV1& source) {
  ORVEL_TRY(check_identifier("source_id", source.source_id, 64));
  ORVEL_TRY(check_digest("adapter_policy_hash", source.adapter_policy_hash));
  // content_digest is optional; when present it must have the same sha256 form as
  // adapter_policy_hash.
  if (source.content_digest) ORVEL_TRY(check_digest("content_digest", *source.content_digest));
  if (source.tools.empty()) return invalid("an advertised source must serve at least one tool");
  if (has_duplicate_tools(source.tools)) return invalid("tools must not contain duplicates");
  return {};
}

Status validate_session_accept(const SourceSessionAcceptV1& accept) {
  ORVEL_TRY(check_protocol_version(accept.protocol_version));
  ORVEL_TRY(check_identifier("client_id", accept.client_id, 64));
  // The struct default of 0 fails here, so a sender must set the interval explicitly.
  ORVEL_TRY(check_within("heartbeat_interval_seconds", accept.heartbeat_interval_seconds, 5, 120));
  for (const std::string& capability : accept.accepted_capabilities)
    ORVEL_TRY(check_lower_name("accepted_capabilities", capability, 64));
  ORVEL_TRY(check_distinct("accepted_capabilities",
                           {accept.accepted_capabilities.begin(), accept.accepted_capabilities.end()}));
  // For example, keys {current, next} pass; {current, current} counts 2 and fails; {next} counts 0
  // and fails; three keys fail on size even with one current.
  std::size_t current = 0;
  for (const SourceCapabilityKeyV1& key : accept.capability_keys)
    if (key.role == SourceCapabilityKeyRoleV1::current) ++current;
  // With exactly one current key, a list of at most two holds at most one next.
  if (current != 1 || accept.capability_keys.size() > 2)
    return invalid("capability_keys must hold exactly one current key and at most one next");
  std::vector<std::string_view> ids;
  // Key-level checks run only after the count rule, so a list with two current keys reports the
  // count text before any malformed key_id.
  for (const SourceCapabilityKeyV1& key : accept.capability_keys) {
    ORVEL_TRY(validate_capability_key(key));
    ids.push_back(key.key_id);
  }
  ORVEL_TRY(check_distinct("capability_keys", ids));
  return {};
}

Status validate_capability_key(const SourceCapabilityKeyV1& key) {
  ORVEL_TRY(check_identifier("key_id", key.key_id, 64));
  ORVEL_TRY(check_base64("public_key", key.public_key, 64));
  return {};
}

Status validate_session_reject(const SourceSessionRejectV1& reject) {
  ORVEL_TRY(check_protocol_version(reject.protocol_version));
  ORVEL_TRY(check_bounded_text("message", reject.message, 1024));
  // Only the number of entries is bounded: both an empty list and a list of nine fail with the
  // same text.
  if (reject.supported_protocol_versions.empty() || reject.supported_protocol_versions.size() > 8)
    return invalid("supported_protocol_versions must contain 1..=8 entries");
  return {};
}

Status validate_session_heartbeat(const SourceSessionHeartbeatV1& heartbeat) {
  ORVEL_TRY(check_protocol_version(heartbeat.protocol_version));
  ORVEL_TRY(check_identifier("client_id", heartbeat.client_id, 64));
  // sent_at is checked for shape only, not compared with any clock.
  ORVEL_TRY(check_timestamp("sent_at", heartbeat.sent_at));
  if (heartbeat.active_jobs > 8192) return invalid("active_jobs is implausibly large for one session");
  return {};
}

Status validate_session_frame(const SourceSessionFrameV1& frame) {
  return std::visit(
      [](const auto& record) -> Status {
        using T = std::decay_t<decltype(record)>;
        // The final else takes whatever alternative is left. A new alternative added to
        // SourceSessionFrameV1 would reach that branch and fail to compile unless it converts to a
        // heartbeat.
        if constexpr (std::is_same_v<T, SourceSessionHelloV1>) return validate_session_hello(record);
        else if constexpr (std::is_same_v<T, SourceSessionAcceptV1>)
          return validate_session_accept(record);
        else if constexpr (std::is_same_v<T, SourceSessionRejectV1>)
          return validate_session_reject(record);
        else return validate_session_heartbeat(record);
      },
      frame);
}

}  // namespace orvel::plexa::source
