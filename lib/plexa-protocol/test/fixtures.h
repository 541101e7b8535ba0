#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/outcome.h"
#include "lib/plexa-protocol/source/policy.h"
#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/source/tool.h"

// Valid records that each test bends in one place, so that the text a
// validator returns can only come from that place.
namespace orvel::plexa::source::testing {

/// "" for success, else the one error text.
inline std::string text_of(const Status& status) { return status.ok() ? "" : status.error().message(); }

inline std::string digest(char fill = 'a') { return "sha256:" + std::string(64, fill); }

inline AdvertisedSourceV1 advertised_source(std::string id = "src-1") {
  return {std::move(id), SourceKindV1::directory,
          {SourceToolNameV1::source_list, SourceToolNameV1::source_read}, digest(), std::nullopt};
}

inline SourceSessionHelloV1 hello() { return {1, "0.11.7", {"kb_map"}, {advertised_source()}}; }

inline SourceCapabilityKeyV1 key(std::string id, SourceCapabilityKeyRoleV1 role) {
  return {std::move(id), role, SourceSignatureAlgorithmV1::ed25519, std::string(43, 'A') + "="};
}

inline SourceSessionAcceptV1 accept() {
  return {1, "client-1", 30, {key("k1", SourceCapabilityKeyRoleV1::current)}, {"kb_map"}};
}

inline SourceSessionRejectV1 reject() {
  return {1, SourceRejectCodeV1::client_upgrade_required, "please upgrade", {1}};
}

inline SourceSessionHeartbeatV1 heartbeat() {
  return {1, SourceHeartbeatOriginV1::client, "client-1", "2026-03-01T10:00:00Z", 0};
}

inline SourceEvidenceRecordV1 evidence(std::string id = "e1", std::string path = "notes/a.md",
                                       std::uint32_t line = 3) {
  return {"c1", std::move(id), "src-1", "rev-1", std::move(path), digest(), {line, line + 1},
          "matched text"};
}

/// A `source.read` result: the kind that needs both a path and a hash.
inline SourceToolResultV1 text_result() {
  return {1,    "c1",  "src-1",      "rev-1", "notes/a.md", digest(), SourceLocationV1{1, 4},
          false, std::nullopt, SourceTextPayloadV1{"line one\n"}};
}

/// A result of any other kind carries no envelope hash.
inline SourceToolResultV1 list_result(SourceToolPayloadV1 payload) {
  return {1, "c1", "src-1", "rev-1", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
          std::move(payload)};
}

inline SourceToolBudgetV1 budget() { return {100, 1 << 20, 1 << 16, 50, 600}; }

inline SourceToolCallV1 call(SourceToolArgumentsV1 arguments, std::vector<std::string> evidence_ids = {"e1"}) {
  return {1, "c1", "src-1", "rev-1", std::move(arguments), std::move(evidence_ids), std::nullopt};
}

inline SourceToolCallV1 list_call() { return call(SourceListArgumentsV1{std::nullopt, 2, 100}, {}); }

}  // namespace orvel::plexa::source::testing
