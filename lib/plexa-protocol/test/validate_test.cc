/*
 * Tests the single-value rules one at a time, each bound to field name "f" and, where it takes
 * one, a byte limit of 8, so every failure text is known in full. A table pairs a rule, an input
 * and the expected text; three plain tests cover the protocol version, the inclusive range check
 * and the duplicate check.
 */
#include "lib/plexa-protocol/source/validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "lib/plexa-protocol/test/fixtures.h"

namespace orvel::plexa::source {
namespace {

using testing::text_of;

// One message per rule, whether the value fails on length or on alphabet.
constexpr const char* kIdText = "f must be 1..=8 bytes of ASCII letters, digits, '.', '_', ':', or '-'";
constexpr const char* kNameText = "f must be 1..=8 bytes of lowercase ASCII, digits, '.', '_', or '-'";
constexpr const char* kB64Text = "f must be 1..=8 bytes of base64";
constexpr const char* kDigestText = "f must be 'sha256:' followed by 64 lowercase hex digits";
constexpr const char* kTimeText = "f must be an RFC 3339 UTC timestamp ending in 'Z'";
constexpr const char* kPathText =
    "f must be a relative slash-separated path with no empty, '.', '..', drive-letter, or "
    "backslash component";

struct RuleCase {
  const char* name;
  // std::function lets lambdas binding different checks share this one column.
  std::function<Status(std::string_view)> rule;
  std::string value;
  std::string want;  // "" for success
};

class ValueRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ValueRule, GivesExactText) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(text_of(c.rule(c.value)), c.want) << "value: " << c.value;
}

// Fixing the field name and limit here keeps each row down to a value and its expected text.
auto identifier = [](std::string_view v) { return check_identifier("f", v, 8); };
auto lower_name = [](std::string_view v) { return check_lower_name("f", v, 8); };
auto base64 = [](std::string_view v) { return check_base64("f", v, 8); };
auto bounded = [](std::string_view v) { return check_bounded_text("f", v, 8); };
auto digest = [](std::string_view v) { return check_digest("f", v); };
auto timestamp = [](std::string_view v) { return check_timestamp("f", v); };
auto path = [](std::string_view v) { return validate_logical_path("f", v); };

// The 64 lowercase hex digits a digest body must have.
const std::string kHex64(64, 'f');

// Edges shown: identifiers reject '/', '~', space and non-ASCII bytes; lower names reject
// uppercase and ':'; base64 uses the standard alphabet, so '-' and '_' fail; bounded text takes
// any bytes but counts bytes, so 9 bytes exceed 8. Timestamps need uppercase 'T' and 'Z',
// two-digit fields and at most nine fraction digits, with no calendar check. Paths reject a drive
// form only as the first component ("notes/c:x" passes), allow names merely containing dots,
// reject NUL, and allow up to 1024 bytes.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValueRule,
    ::testing::Values(
        RuleCase{"id_ok", identifier, "aZ0.:_-", ""},
        RuleCase{"id_max", identifier, "12345678", ""},
        RuleCase{"id_empty", identifier, "", kIdText},
        RuleCase{"id_long", identifier, "123456789", kIdText},
        RuleCase{"id_slash", identifier, "a/b", kIdText},
        RuleCase{"id_tilde", identifier, "HEAD~1", kIdText},
        RuleCase{"id_space", identifier, "a b", kIdText},
        RuleCase{"id_non_ascii", identifier, "\xc3\xa9", kIdText},
        RuleCase{"name_ok", lower_name, "a.b_c-9", ""},
        RuleCase{"name_upper", lower_name, "kbMap", kNameText},
        RuleCase{"name_colon", lower_name, "a:b", kNameText},
        RuleCase{"name_empty", lower_name, "", kNameText},
        RuleCase{"b64_ok", base64, "Ab+/9==", ""},
        RuleCase{"b64_url_alphabet", base64, "ab-_", kB64Text},
        RuleCase{"b64_long", base64, "AAAAAAAAA", kB64Text},
        RuleCase{"b64_empty", base64, "", kB64Text},
        RuleCase{"text_any_bytes", bounded, "\x01\"\\", ""},
        RuleCase{"text_counts_bytes", bounded, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "f must be 1..=8 bytes"},
        RuleCase{"text_empty", bounded, "", "f must be 1..=8 bytes"},
        RuleCase{"digest_ok", digest, "sha256:" + kHex64, ""},
        RuleCase{"digest_upper", digest, "sha256:" + std::string(64, 'F'), kDigestText},
        RuleCase{"digest_63", digest, "sha256:" + std::string(63, 'a'), kDigestText},
        RuleCase{"digest_65", digest, "sha256:" + std::string(65, 'a'), kDigestText},
        RuleCase{"digest_prefix", digest, "sha512:" + kHex64, kDigestText},
        RuleCase{"time_ok", timestamp, "2026-03-01T10:00:00Z", ""},
        RuleCase{"time_fraction", timestamp, "2026-03-01T10:00:00.123456789Z", ""},
        RuleCase{"time_no_calendar_check", timestamp, "2026-99-99T99:99:99Z", ""},
        RuleCase{"time_offset", timestamp, "2026-03-01T10:00:00+01:00", kTimeText},
        RuleCase{"time_lower_t", timestamp, "2026-03-01t10:00:00Z", kTimeText},
        RuleCase{"time_lower_z", timestamp, "2026-03-01T10:00:00z", kTimeText},
        RuleCase{"time_short", timestamp, "2026-03-01T10:00:0Z", kTimeText},
        RuleCase{"time_long", timestamp, "2026-03-01T10:00:00.1234567890Z", kTimeText},
        RuleCase{"time_space", timestamp, "2026-03-01T10:00: 0Z", kTimeText},
        RuleCase{"path_ok", path, "notes/daily/a.md", ""},
        RuleCase{"path_later_drive", path, "notes/c:x", ""},
        RuleCase{"path_dots_in_name", path, "a/..b/c.", ""},
        RuleCase{"path_empty", path, "", kPathText},
        RuleCase{"path_leading_slash", path, "/etc", kPathText},
        RuleCase{"path_trailing_slash", path, "a/", kPathText},
        RuleCase{"path_double_slash", path, "a//b", kPathText},
        RuleCase{"path_dot", path, "a/./b", kPathText},
        RuleCase{"path_dotdot", path, "a/../b", kPathText},
        RuleCase{"path_only_dotdot", path, "..", kPathText},
        RuleCase{"path_backslash", path, "a\\b", kPathText},
        RuleCase{"path_drive", path, "C:/x", kPathText},
        RuleCase{"path_drive_only", path, "c:", kPathText},
        RuleCase{"path_nul", path, std::string("a\0b", 3), kPathText},
        RuleCase{"path_1024", path, std::string(1024, 'a'), ""},
        RuleCase{"path_1025", path, std::string(1025, 'a'), kPathText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValueRules, ProtocolVersionOnlyOne) {
  EXPECT_EQ(text_of(check_protocol_version(1)), "");
  EXPECT_EQ(text_of(check_protocol_version(0)), "protocol_version must be 1");
  EXPECT_EQ(text_of(check_protocol_version(2)), "protocol_version must be 1");
}

// Both ends are included: for 1..=32, 1 and 32 pass while 0 and 33 fail.
TEST(ValueRules, WithinIsInclusiveAtBothEnds) {
  EXPECT_EQ(text_of(check_within("depth", 1, 1, 32)), "");
  EXPECT_EQ(text_of(check_within("depth", 32, 1, 32)), "");
  EXPECT_EQ(text_of(check_within("depth", 0, 1, 32)), "depth must be within 1..=32");
  EXPECT_EQ(text_of(check_within("depth", 33, 1, 32)), "depth must be within 1..=32");
}

// Entries are compared exactly as bytes, so a change of case or a trailing space makes a different
// entry; an empty list passes.
TEST(ValueRules, DistinctComparesBytes) {
  EXPECT_EQ(text_of(check_distinct("xs", {})), "");
  EXPECT_EQ(text_of(check_distinct("xs", {"a", "A", "a "})), "");
  EXPECT_EQ(text_of(check_distinct("xs", {"b", "a", "c", "a"})), "xs must not contain duplicates");
}

}  // namespace
}  // namespace orvel::plexa::source
