/*
 * Checks the session-handshake validators for the first rule each frame breaks, reported as
 * message text with empty text for a pass. The validators are validate_session_hello (also reached
 * through validate_session_frame), validate_session_accept, validate_session_reject and
 * validate_session_heartbeat. Every suite copies a valid fixture (hello, accept, reject,
 * heartbeat) and applies a case's bend lambda through the shared Case template. Cases sit on both
 * sides of each limit and combine broken fields to fix the check order. names and sources build
 * lists of distinct valid entries to reach count limits.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lib/plexa-protocol/source/session.h"
#include "lib/plexa-protocol/test/fixtures.h"

namespace orvel::plexa::source {
namespace {

using namespace testing;

// Shared by all four suites; Record is the frame type that the bend lambda edits in place.
template <class Record>
struct Case {
  const char* name;
  std::function<void(Record&)> bend;
  std::string want;
};

// Capability names allow only lowercase letters, unlike ids, which also take uppercase and ':'.
constexpr const char* kCapabilityName =
    "capabilities must be 1..=64 bytes of lowercase ASCII, digits, '.', '_', or '-'";
// Key-count rule text, shared by every case where the key roles are wrong in number.
constexpr const char* kKeys = "capability_keys must hold exactly one current key and at most one next";
constexpr auto kCurrent = SourceCapabilityKeyRoleV1::current;
constexpr auto kNext = SourceCapabilityKeyRoleV1::next;

// Yields "cap0", "cap1", and so on, each distinct and valid, so only the count can break the
// capability rules.
std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("cap" + std::to_string(i));
  return out;
}

// Distinct ids "s0", "s1", and so on through the advertised_source fixture, so only the count can
// fail.
std::vector<AdvertisedSourceV1> sources(int n) {
  std::vector<AdvertisedSourceV1> out;
  for (int i = 0; i < n; ++i) out.push_back(advertised_source("s" + std::to_string(i)));
  return out;
}

using HelloCase = Case<SourceSessionHelloV1>;
class HelloValidation : public ::testing::TestWithParam<HelloCase> {};
// A hello must give the same answer whether it is validated alone or as a generic session frame.
TEST_P(HelloValidation, FirstBrokenRule) {
  SourceSessionHelloV1 h = hello();
  GetParam().bend(h);
  EXPECT_EQ(text_of(validate_session_hello(h)), GetParam().want);
  EXPECT_EQ(text_of(validate_session_frame(h)), GetParam().want);
}
// 33_capabilities_before_content also makes the first name invalid yet expects the count message,
// so list size is checked before contents. Likewise "Kb" is reported ahead of the later duplicate
// "x". In bad_source_before_duplicate the duplicate "a" comes first but the bad id "b c" is
// reported, so every source is validated before duplicates are looked for. content_digest is
// optional but must be well formed when set. kind_not_compared_with_tools accepts a directory
// source offering git_history.
INSTANTIATE_TEST_SUITE_P(
    Session, HelloValidation,
    ::testing::Values(
        HelloCase{"valid", [](auto&) {}, ""},
        HelloCase{"empty_lists", [](auto& h) { h.capabilities = {}; h.sources = {}; }, ""},
        HelloCase{"version_wins_over_everything", [](auto& h) { h.protocol_version = 2; h.client_version = ""; }, "protocol_version must be 1"},
        HelloCase{"client_version_empty", [](auto& h) { h.client_version = ""; }, "client_version must be 1..=64 bytes"},
        HelloCase{"client_version_65", [](auto& h) { h.client_version = std::string(65, 'v'); }, "client_version must be 1..=64 bytes"},
        HelloCase{"32_capabilities", [](auto& h) { h.capabilities = names(32); }, ""},
        HelloCase{"33_capabilities_before_content", [](auto& h) { h.capabilities = names(33); h.capabilities[0] = "BAD"; }, "capabilities must contain at most 32 entries"},
        HelloCase{"upper_case_capability_before_duplicate", [](auto& h) { h.capabilities = {"Kb", "x", "x"}; }, kCapabilityName},
        HelloCase{"duplicate_capabilities", [](auto& h) { h.capabilities = {"x", "y", "x"}; }, "capabilities must not contain duplicates"},
        HelloCase{"256_sources", [](auto& h) { h.sources = sources(256); }, ""},
        HelloCase{"257_sources", [](auto& h) { h.sources = sources(257); }, "sources must contain at most 256 entries"},
        HelloCase{"bad_source_before_duplicate", [](auto& h) { h.sources = {advertised_source("a"), advertised_source("a"), advertised_source("b c")}; }, "source_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        HelloCase{"duplicate_source_ids", [](auto& h) { h.sources = {advertised_source("a"), advertised_source("b"), advertised_source("a")}; }, "sources must not contain duplicates"},
        HelloCase{"bad_policy_hash", [](auto& h) { h.sources[0].adapter_policy_hash = "sha256:"; }, "adapter_policy_hash must be 'sha256:' followed by 64 lowercase hex digits"},
        HelloCase{"content_digest_present_ok", [](auto& h) { h.sources[0].content_digest = digest('0'); }, ""},
        HelloCase{"bad_content_digest", [](auto& h) { h.sources[0].content_digest = digest('A'); }, "content_digest must be 'sha256:' followed by 64 lowercase hex digits"},
        HelloCase{"no_tools", [](auto& h) { h.sources[0].tools = {}; }, "an advertised source must serve at least one tool"},
        HelloCase{"tool_twice", [](auto& h) { h.sources[0].tools = {SourceToolNameV1::git_diff, SourceToolNameV1::source_list, SourceToolNameV1::git_diff}; }, "tools must not contain duplicates"},
        HelloCase{"kind_not_compared_with_tools", [](auto& h) { h.sources[0].kind = SourceKindV1::directory; h.sources[0].tools = {SourceToolNameV1::git_history}; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

using AcceptCase = Case<SourceSessionAcceptV1>;
class AcceptValidation : public ::testing::TestWithParam<AcceptCase> {};
TEST_P(AcceptValidation, FirstBrokenRule) {
  // Each case edits its own copy of the accept() fixture.
  SourceSessionAcceptV1 a = accept();
  GetParam().bend(a);
  EXPECT_EQ(text_of(validate_session_accept(a)), GetParam().want);
}
// The interval bounds 5 and 120 are both inclusive. accepted_capabilities takes 100 names, so it
// has no count limit like hello's 32, though its names must still be valid and distinct.
// capability_keys needs exactly one current key and at most one next, in either order.
// key_count_before_key_content holds a bad key_id yet reports the count rule. public_key fails at
// 65 bytes. shared_key_id rejects two keys with the same id even when their roles differ.
INSTANTIATE_TEST_SUITE_P(
    Session, AcceptValidation,
    ::testing::Values(
        AcceptCase{"valid", [](auto&) {}, ""},
        AcceptCase{"version", [](auto& a) { a.protocol_version = 0; }, "protocol_version must be 1"},
        AcceptCase{"client_id", [](auto& a) { a.client_id = std::string(65, 'c'); }, "client_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        AcceptCase{"interval_4", [](auto& a) { a.heartbeat_interval_seconds = 4; }, "heartbeat_interval_seconds must be within 5..=120"},
        AcceptCase{"interval_121", [](auto& a) { a.heartbeat_interval_seconds = 121; }, "heartbeat_interval_seconds must be within 5..=120"},
        AcceptCase{"interval_5", [](auto& a) { a.heartbeat_interval_seconds = 5; }, ""},
        AcceptCase{"interval_120", [](auto& a) { a.heartbeat_interval_seconds = 120; }, ""},
        AcceptCase{"many_accepted_capabilities", [](auto& a) { a.accepted_capabilities = names(100); }, ""},
        AcceptCase{"bad_accepted_capability", [](auto& a) { a.accepted_capabilities = {"ok", "no way"}; }, "accepted_capabilities must be 1..=64 bytes of lowercase ASCII, digits, '.', '_', or '-'"},
        AcceptCase{"duplicate_accepted_capability", [](auto& a) { a.accepted_capabilities = {"x", "x"}; }, "accepted_capabilities must not contain duplicates"},
        AcceptCase{"current_and_next", [](auto& a) { a.capability_keys = {key("k1", kCurrent), key("k2", kNext)}; }, ""},
        AcceptCase{"next_then_current", [](auto& a) { a.capability_keys = {key("k2", kNext), key("k1", kCurrent)}; }, ""},
        AcceptCase{"no_keys", [](auto& a) { a.capability_keys = {}; }, kKeys},
        AcceptCase{"single_next", [](auto& a) { a.capability_keys = {key("k1", kNext)}; }, kKeys},
        AcceptCase{"two_next", [](auto& a) { a.capability_keys = {key("k1", kNext), key("k2", kNext)}; }, kKeys},
        AcceptCase{"two_current", [](auto& a) { a.capability_keys = {key("k1", kCurrent), key("k2", kCurrent)}; }, kKeys},
        AcceptCase{"current_two_next", [](auto& a) { a.capability_keys = {key("k1", kCurrent), key("k2", kNext), key("k3", kNext)}; }, kKeys},
        AcceptCase{"key_count_before_key_content", [](auto& a) { a.capability_keys = {key("bad id", kNext)}; }, kKeys},
        AcceptCase{"bad_key_id", [](auto& a) { a.capability_keys = {key("k 1", kCurrent)}; }, "key_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        AcceptCase{"public_key_64", [](auto& a) { a.capability_keys[0].public_key = std::string(64, 'A'); }, ""},
        AcceptCase{"public_key_65", [](auto& a) { a.capability_keys[0].public_key = std::string(65, 'A'); }, "public_key must be 1..=64 bytes of base64"},
        AcceptCase{"shared_key_id", [](auto& a) { a.capability_keys = {key("k1", kCurrent), key("k1", kNext)}; }, "capability_keys must not contain duplicates"}),
    [](const auto& info) { return std::string(info.param.name); });

using RejectCase = Case<SourceSessionRejectV1>;
class RejectValidation : public ::testing::TestWithParam<RejectCase> {};
TEST_P(RejectValidation, FirstBrokenRule) {
  SourceSessionRejectV1 r = reject();
  GetParam().bend(r);
  EXPECT_EQ(text_of(validate_session_reject(r)), GetParam().want);
}
// message spans 1..1024 bytes. supported_protocol_versions is checked only for a length of 1 to 8:
// eight_versions_unchecked holds 0, a repeated 7 and 9 and still passes.
INSTANTIATE_TEST_SUITE_P(
    Session, RejectValidation,
    ::testing::Values(
        RejectCase{"valid", [](auto&) {}, ""},
        RejectCase{"version", [](auto& r) { r.protocol_version = 2; }, "protocol_version must be 1"},
        RejectCase{"message_1024", [](auto& r) { r.message = std::string(1024, 'm'); }, ""},
        RejectCase{"message_1025", [](auto& r) { r.message = std::string(1025, 'm'); }, "message must be 1..=1024 bytes"},
        RejectCase{"message_empty", [](auto& r) { r.message = ""; }, "message must be 1..=1024 bytes"},
        RejectCase{"no_versions", [](auto& r) { r.supported_protocol_versions = {}; }, "supported_protocol_versions must contain 1..=8 entries"},
        RejectCase{"eight_versions_unchecked", [](auto& r) { r.supported_protocol_versions = {0, 7, 7, 9, 1, 2, 3, 4}; }, ""},
        RejectCase{"nine_versions", [](auto& r) { r.supported_protocol_versions.assign(9, 1); }, "supported_protocol_versions must contain 1..=8 entries"}),
    [](const auto& info) { return std::string(info.param.name); });

using HeartbeatCase = Case<SourceSessionHeartbeatV1>;
class HeartbeatValidation : public ::testing::TestWithParam<HeartbeatCase> {};
TEST_P(HeartbeatValidation, FirstBrokenRule) {
  SourceSessionHeartbeatV1 h = heartbeat();
  GetParam().bend(h);
  EXPECT_EQ(text_of(validate_session_heartbeat(h)), GetParam().want);
}
// sent_at must end in 'Z', so a "+00:00" offset is rejected even though it also denotes UTC.
// active_jobs passes at 8192 and fails at 8193.
INSTANTIATE_TEST_SUITE_P(
    Session, HeartbeatValidation,
    ::testing::Values(
        HeartbeatCase{"valid", [](auto&) {}, ""},
        HeartbeatCase{"version", [](auto& h) { h.protocol_version = 2; }, "protocol_version must be 1"},
        HeartbeatCase{"client_id", [](auto& h) { h.client_id = ""; }, "client_id must be 1..=64 bytes of ASCII letters, digits, '.', '_', ':', or '-'"},
        HeartbeatCase{"offset_time", [](auto& h) { h.sent_at = "2026-03-01T10:00:00+00:00"; }, "sent_at must be an RFC 3339 UTC timestamp ending in 'Z'"},
        HeartbeatCase{"jobs_8192", [](auto& h) { h.active_jobs = 8192; }, ""},
        HeartbeatCase{"jobs_8193", [](auto& h) { h.active_jobs = 8193; }, "active_jobs is implausibly large for one session"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::plexa::source
