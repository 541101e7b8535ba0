#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json/json_writer.h"
#include "lib/base/json/text_decoder.h"
#include "lib/plexa-protocol/source/tool_name.h"

/// The session channel: the client introduces itself and its sources (hello),
/// the host answers (accept or reject), then both keep the session alive
/// (heartbeat).
namespace orvel::plexa::source {

enum class SourceRejectCodeV1 : std::uint8_t { client_upgrade_required, source_protocol_incompatible };
enum class SourceHeartbeatOriginV1 : std::uint8_t { client, server };
enum class SourceKindV1 : std::uint8_t { directory, obsidian, git };
enum class SourceCapabilityKeyRoleV1 : std::uint8_t { current, next };
enum class SourceSignatureAlgorithmV1 : std::uint8_t { ed25519 };

/// One local source that the client offers in its hello.
struct AdvertisedSourceV1 {
  std::string source_id;
  SourceKindV1 kind = SourceKindV1::directory;
  std::vector<SourceToolNameV1> tools;
  std::string adapter_policy_hash;
  std::optional<std::string> content_digest;

  bool operator==(const AdvertisedSourceV1&) const = default;
};

/// A key with which the host signs this session's capability envelopes.
struct SourceCapabilityKeyV1 {
  std::string key_id;
  SourceCapabilityKeyRoleV1 role = SourceCapabilityKeyRoleV1::current;
  SourceSignatureAlgorithmV1 algorithm = SourceSignatureAlgorithmV1::ed25519;
  std::string public_key;

  bool operator==(const SourceCapabilityKeyV1&) const = default;
};

struct SourceSessionHelloV1 {
  std::uint32_t protocol_version = 1;
  std::string client_version;
  std::vector<std::string> capabilities;
  std::vector<AdvertisedSourceV1> sources;

  bool operator==(const SourceSessionHelloV1&) const = default;
};

struct SourceSessionAcceptV1 {
  std::uint32_t protocol_version = 1;
  std::string client_id;
  std::uint32_t heartbeat_interval_seconds = 0;
  std::vector<SourceCapabilityKeyV1> capability_keys;
  std::vector<std::string> accepted_capabilities;

  bool operator==(const SourceSessionAcceptV1&) const = default;
};

struct SourceSessionRejectV1 {
  std::uint32_t protocol_version = 1;
  SourceRejectCodeV1 code = SourceRejectCodeV1::source_protocol_incompatible;
  std::string message;
  std::vector<std::uint32_t> supported_protocol_versions;

  bool operator==(const SourceSessionRejectV1&) const = default;
};

struct SourceSessionHeartbeatV1 {
  std::uint32_t protocol_version = 1;
  SourceHeartbeatOriginV1 origin = SourceHeartbeatOriginV1::client;
  std::string client_id;
  std::string sent_at;
  std::uint32_t active_jobs = 0;

  bool operator==(const SourceSessionHeartbeatV1&) const = default;
};

/// One frame of the session channel; the alternatives stand in wire order.
using SourceSessionFrameV1 = std::variant<SourceSessionHelloV1, SourceSessionAcceptV1,
                                          SourceSessionRejectV1, SourceSessionHeartbeatV1>;

/// Writes `{"<kind>":<record>}`; the envelope wraps it in the "session" key.
void serialize_session_frame(const SourceSessionFrameV1& frame, json::JsonWriter& out);
/// Reads the value of the "session" key.
json::DecodeStatus deserialize_session_frame(json::TextDecoder& in, SourceSessionFrameV1& out);

Status validate_session_hello(const SourceSessionHelloV1& hello);
Status validate_advertised_source(const AdvertisedSourceV1& source);
Status validate_session_accept(const SourceSessionAcceptV1& accept);
Status validate_capability_key(const SourceCapabilityKeyV1& key);
Status validate_session_reject(const SourceSessionRejectV1& reject);
Status validate_session_heartbeat(const SourceSessionHeartbeatV1& heartbeat);
/// By kind, to one of the four validators above.
Status validate_session_frame(const SourceSessionFrameV1& frame);

}  // namespace orvel::plexa::source
