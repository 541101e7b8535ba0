/*
 * Tests the JSON codec for the source tool protocol records, covering outcomes, payloads, tool
 * calls, tool names, transcripts, policies and job messages. The tests check exact compact bytes,
 * object and positional array forms, round trips, and the exact wording the reader gives when it
 * refuses input. Records come from the fixtures header, and each test changes only the field under
 * test. `decoded` and `refusal` wrap `json::decode_text` for the expected success or failure.
 * `expect_round_trip` encodes, decodes and re-encodes a record. The parameterised `RecordRefusal`
 * suite holds one input and one expected error text per case.
 */
#include "lib/plexa-protocol/source/codec.h"

#include <gtest/gtest.h>

#include "lib/plexa-protocol/test/fixtures.h"

namespace orvel::plexa::source {
namespace {

using namespace testing;

// Records a non-fatal failure that shows the input and the reader's message, then returns a
// default `T`. The test keeps running, and the comparison that follows also fails.
template <class T>
T decoded(std::string_view text) {
  auto r = json::decode_text<T>(text);
  // The ternary calls `error()` only when decoding failed, so a success never touches the error
  // side.
  EXPECT_TRUE(r.ok()) << text << "\n" << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : T{};
}

// Returns the reader's message, or the marker `<decoded>` when the text was accepted. An input
// that should have been refused then fails the comparison and shows the marker in place of a
// message.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::decode_text<T>(text);
  return r.ok() ? "<decoded>" : r.error().message();
}

// Writing then reading gives the same record, and writing that gives the
// same bytes: what the client sends is what the host reads.
template <class T>
void expect_round_trip(const T& record) {
  std::string text = json::encode_compact(record);
  auto back = json::decode_text<T>(text);
  ASSERT_TRUE(back.ok()) << text << "\n" << back.error().message();
  EXPECT_EQ(*back, record) << text;
  // Re-encoding checks that field order and the leaving out of empty optionals are stable. Equal
  // records alone would not prove the bytes are the same.
  EXPECT_EQ(json::encode_compact(*back), text);
}

// `digest()` with its default fill is "sha256:" followed by 64 'a' characters. `text_result` uses
// the same value, so the expected text can splice it in.
const std::string kHash = digest();

// `list_result` sets the path, hash, location and continuation to nullopt, and those keys are
// absent rather than written as null. `truncated` is false but is still written, because it is not
// optional.
TEST(OutcomeJson, ResultWithoutOptionalsLeavesTheirKeysOut) {
  SourceToolResultV1 r = list_result(SourceEntriesPayloadV1{{{"a", SourceEntryKindV1::file, 12, true}}});
  EXPECT_EQ(json::encode_compact(SourceToolOutcomeV1{r}),
            R"({"result":{"protocol_version":1,"call_id":"c1","source_id":"src-1","revision_id":"rev-1",)"
            R"("truncated":false,"payload":{"entries":[{"logical_path":"a","kind":"file","byte_size":12,"readable":true}]}}})");
  expect_round_trip(SourceToolOutcomeV1{r});
}

// Keys come out in the record's declaration order, and the test compares bytes. Reordering the
// struct fields would change the wire text and break this expectation.
TEST(OutcomeJson, ResultWithEveryFieldInOrder) {
  SourceToolResultV1 r = text_result();
  r.truncated = true;
  r.continuation = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(json::encode_compact(SourceToolOutcomeV1{r}),
            R"({"result":{"protocol_version":1,"call_id":"c1","source_id":"src-1","revision_id":"rev-1",)"
            R"("logical_path":"notes/a.md","content_hash":")" + kHash +
                R"(","location":{"start_line":1,"end_line":4},"truncated":true,)"
                R"("continuation":"0123456789abcdef0123456789abcdef","payload":{"text":"line one\n"}}})");
}

TEST(OutcomeJson, ErrorOutcomeLeavesEmptyOptionalsOut) {
  // Both optional fields of the error are nullopt, so only `code` and `message` appear inside
  // `error`.
  SourceToolOutcomeV1 bare = SourceErrorV1{SourceErrorCodeV1::source_tool_denied, "no", std::nullopt, std::nullopt};
  EXPECT_EQ(json::encode_compact(bare), R"({"error":{"code":"source_tool_denied","message":"no"}})");
  SourceToolOutcomeV1 full = SourceErrorV1{SourceErrorCodeV1::source_changed, "changed", "s", "a/b"};
  EXPECT_EQ(json::encode_compact(full),
            R"({"error":{"code":"source_changed","message":"changed","source_id":"s","logical_path":"a/b"}})");
  expect_round_trip(bare);
  expect_round_trip(full);
  // The array form may stop after `message` or after `source_id`.
  EXPECT_EQ(decoded<SourceErrorV1>(R"(["source_changed","changed"])"),
            (SourceErrorV1{SourceErrorCodeV1::source_changed, "changed", std::nullopt, std::nullopt}));
  // A three-element array fills `source_id` and leaves `logical_path` absent.
  EXPECT_EQ(decoded<SourceErrorV1>(R"(["source_changed","changed","s"])").source_id, "s");
}

TEST(OutcomeJson, EveryPayloadKindAndEvidenceRoundTrips) {
  // The cases cover UTF-8, a quote, a tab and a raw 0x01 control byte that must be escaped, the
  // largest u64 byte size, and an empty entries list. Each payload kind appears once.
  const SourceToolPayloadV1 payloads[] = {
      SourceTextPayloadV1{"caf\xc3\xa9 \"quoted\"\t\x01"},
      SourceEntriesPayloadV1{{{"a", SourceEntryKindV1::directory, 0, false},
                              {"a/b.md", SourceEntryKindV1::file, 18446744073709551615ull, true}}},
      SourceMatchesPayloadV1{{evidence("e1", "a.md", 3), evidence("e2", "a.md", 7)}},
      SourceOutlinePayloadV1{{{"Intro", 1, {1, 3}, std::nullopt}, {"Deep", 40, {4, 4}, "blk-1"}}},
      SourceLinksPayloadV1{{{"b.md", SourceLinkKindV1::outgoing, SourceLocationV1{2, 2}, "x"},
                            {"c.md", SourceLinkKindV1::incoming, std::nullopt, std::nullopt}}},
      SourceDiffChunksPayloadV1{{evidence("e2", "b.md"), evidence("e1", "a.md")}},
      SourceCommitsPayloadV1{{{std::string(40, 'f'), "2026-03-01T10:00:00Z", "Fix the thing"}}},
      SourceEntriesPayloadV1{},
  };
  // Each payload is tested alone and wrapped in a result outcome, so both the bare variant and the
  // nested form must survive.
  for (const auto& payload : payloads) {
    expect_round_trip(payload);
    expect_round_trip(SourceToolOutcomeV1{list_result(payload)});
  }
  std::vector<SourceEvidenceRecordV1> records{evidence("e1"), evidence("e2")};
  // An empty payload string must stay "" after the round trip rather than be dropped like an
  // absent optional.
  records[1].payload = "";
  expect_round_trip(records);
}

// Explicit nulls decode to nullopt, and the input key order differs from the written order.
// Re-encoding these records would leave the null keys out, so only record equality is checked
// here.
TEST(OutcomeJson, NullOptionalsReadAsAbsent) {
  auto link = decoded<SourceLinkV1>(R"({"kind":"incoming","location":null,"logical_path":"a","block_id":null})");
  EXPECT_EQ(link, (SourceLinkV1{"a", SourceLinkKindV1::incoming, std::nullopt, std::nullopt}));
  auto result = decoded<SourceToolResultV1>(
      R"({"protocol_version":1,"call_id":"","source_id":"s","revision_id":"r","logical_path":null,)"
      R"("content_hash":null,"location":null,"truncated":false,"continuation":null,"payload":{"links":[]}})");
  EXPECT_EQ(result, (SourceToolResultV1{1, "", "s", "r", std::nullopt, std::nullopt, std::nullopt, false,
                                        std::nullopt, SourceLinksPayloadV1{}}));
}

// One refusal case: `name` becomes the test-name suffix, `decode` runs the reader lazily, and
// `error` is the exact expected message.
struct Refusal {
  const char* name;
  // A type-erased callable lets cases that decode different record types share one parameter list.
  std::function<std::string()> decode;
  std::string error;
};
class RecordRefusal : public ::testing::TestWithParam<Refusal> {};
// The whole message must match, including the line and column position.
TEST_P(RecordRefusal, ReaderWording) { EXPECT_EQ(GetParam().decode(), GetParam().error); }

// Captures the text by value, so the callable stays valid after temporaries such as `kResultHead +
// "..."` are gone.
template <class T>
std::function<std::string()> reading(std::string text) {
  return [text] { return refusal<T>(text); };
}

// A result prefix ending in a comma, 88 characters long; each case appends the rest of the record.
const std::string kResultHead = R"({"protocol_version":1,"call_id":"c","source_id":"s","revision_id":"r","truncated":false,)";

// The name lambda turns each case name into the test-name suffix, so names must stay unique and
// use only letters, digits and underscores. In `outcome_two_keys` the refusal comes at column 48,
// the brace that closes the first variant, so an outcome holds one key only.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordRefusal,
    ::testing::Values(
        Refusal{"outcome_bare_string", reading<SourceToolOutcomeV1>(R"("result")"),
                "invalid type: unit variant, expected newtype variant"},
        Refusal{"outcome_unknown_key", reading<SourceToolOutcomeV1>(R"({"ok":{}})"),
                "unknown variant `ok`, expected `result` or `error` at line 1 column 5"},
        Refusal{"outcome_two_keys", reading<SourceToolOutcomeV1>(R"({"error":{"code":"source_changed","message":"m"},"result":{}})"),
                "expected value at line 1 column 48"},
        Refusal{"result_extra_key", reading<SourceToolResultV1>(kResultHead + R"("payload":{"text":"x"},"extra":1})"),
                "unknown field `extra`, expected one of `protocol_version`, `call_id`, `source_id`, `revision_id`, "
                "`logical_path`, `content_hash`, `location`, `truncated`, `continuation`, `payload` at line 1 column 118"},
        Refusal{"result_missing_payload", reading<SourceToolResultV1>(kResultHead.substr(0, kResultHead.size() - 1) + "}"),
                "missing field `payload` at line 1 column 88"},
        Refusal{"payload_bare_string", reading<SourceToolPayloadV1>(R"("text")"),
                "invalid type: unit variant, expected newtype variant"},
        Refusal{"payload_unknown_kind", reading<SourceToolPayloadV1>(R"({"lines":[]})"),
                "unknown variant `lines`, expected one of `text`, `entries`, `matches`, `outline`, `links`, "
                "`diff_chunks`, `commits` at line 1 column 8"},
        Refusal{"payload_text_not_string", reading<SourceToolPayloadV1>(R"({"text":["x"]})"),
                "invalid type: sequence, expected a string at line 1 column 8"},
        Refusal{"payload_list_not_array", reading<SourceToolPayloadV1>(R"({"commits":{}})"),
                "invalid type: map, expected a sequence at line 1 column 11"},
        Refusal{"outline_location_null", reading<SourceOutlineNodeV1>(R"({"title":"t","depth":1,"location":null})"),
                "invalid type: null, expected struct SourceLocationV1 at line 1 column 38"},
        Refusal{"entry_kind", reading<SourceEntryV1>(R"({"logical_path":"a","kind":"symlink","byte_size":1,"readable":true})"),
                "unknown variant `symlink`, expected `file` or `directory` at line 1 column 36"},
        Refusal{"location_extra", reading<SourceLocationV1>(R"({"start_line":1,"end_line":1,"col":2})"),
                "unknown field `col`, expected `start_line` or `end_line` at line 1 column 34"},
        Refusal{"location_negative", reading<SourceLocationV1>(R"({"start_line":-1,"end_line":1})"),
                "invalid value: integer `-1`, expected u32 at line 1 column 16"},
        Refusal{"evidence_missing", reading<SourceEvidenceRecordV1>(R"({"call_id":"c"})"),
                "missing field `evidence_id` at line 1 column 15"},
        Refusal{"evidence_duplicate", reading<SourceEvidenceRecordV1>(R"({"call_id":"c","call_id":"d"})"),
                "duplicate field `call_id` at line 1 column 24"}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- tool calls

TEST(ToolCallJson, ListCallMatchesTheDocumentedBytes) {
  // `list_call` has no evidence ids and no continuation, and neither key is written. An empty
  // `evidence_ids` list is therefore left out.
  EXPECT_EQ(json::encode_compact(list_call()),
            R"({"protocol_version":1,"call_id":"c1","source_id":"src-1","revision_id":"rev-1",)"
            R"("arguments":{"source.list":{"depth":2,"limit":100}}})");
  // Reads back its own encoding, so the documented bytes are also valid input.
  EXPECT_EQ(decoded<SourceToolCallV1>(json::encode_compact(list_call())), list_call());
}

TEST(ToolCallJson, ReadCallWritesOnlyTheRangeItHas) {
  // `bytes` is nullopt and is left out. `evidence_ids` is ["e1"], the default from `call`.
  SourceToolCallV1 c = call(SourceReadArgumentsV1{"a.md", SourceLocationV1{3, 7}, std::nullopt});
  c.continuation = "k";
  EXPECT_EQ(json::encode_compact(c),
            R"({"protocol_version":1,"call_id":"c1","source_id":"src-1","revision_id":"rev-1",)"
            R"("arguments":{"source.read":{"logical_path":"a.md","lines":{"start_line":3,"end_line":7}}},)"
            R"("evidence_ids":["e1"],"continuation":"k"})");
}

TEST(ToolCallJson, ArgumentsOfEveryToolRoundTrip) {
  // Each tool appears with optionals both absent and present, plus edge values such as a byte
  // range ending at the largest u64.
  const SourceToolArgumentsV1 all[] = {
      SourceListArgumentsV1{std::nullopt, 1, 1},
      SourceListArgumentsV1{"docs/a", 32, 500},
      SourceSearchArgumentsV1{"TODO|FIXME", std::nullopt, 20},
      SourceSearchArgumentsV1{"x", "**/*.md", 20},
      SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt},
      SourceReadArgumentsV1{"a.md", std::nullopt, SourceByteRangeV1{0, 18446744073709551615ull}},
      SourceStructureArgumentsV1{"a.md"},
      ObsidianLinksArgumentsV1{"a.md", std::nullopt, SourceLinkDirectionV1::outgoing, 5},
      ObsidianLinksArgumentsV1{"a.md", "blk", SourceLinkDirectionV1::both, 5},
      GitDiffArgumentsV1{std::nullopt, std::nullopt, std::nullopt, true, 10},
      GitDiffArgumentsV1{"main", "feature-1", "src/*", false, 10},
      GitHistoryArgumentsV1{"src/main.cc", 500},
  };
  for (const auto& arguments : all) {
    expect_round_trip(arguments);
    SourceToolCallV1 c = call(arguments, {"e1", "e2"});
    c.continuation = "0123456789abcdef0123456789abcdef";
    expect_round_trip(c);
    // `text_of` gives "" when validation succeeds, so every call here must pass
    // `validate_tool_call` as well as decode.
    EXPECT_EQ(text_of(validate_tool_call(c)), "") << json::encode_compact(c);
  }
}

TEST(ToolCallJson, OptionalArgumentsReadAlikeMissingOrNull) {
  using Args = SourceToolArgumentsV1;
  Args root = SourceListArgumentsV1{std::nullopt, 1, 1};
  EXPECT_EQ(decoded<Args>(R"({"source.list":{"depth":1,"limit":1}})"), root);
  EXPECT_EQ(decoded<Args>(R"({"source.list":{"prefix":null,"depth":1,"limit":1}})"), root);
  // Whitespace and key order in the input are ignored.
  EXPECT_EQ(decoded<Args>(R"( { "source.list" : { "limit" : 1 , "depth" : 1 } } )"), root);
  // An empty prefix decodes without error; only `validate_tool_arguments` refuses it. Decoding and
  // validation are separate steps, and both must run.
  Args empty_prefix = decoded<Args>(R"({"source.list":{"prefix":"","depth":1,"limit":1}})");
  EXPECT_EQ(text_of(validate_tool_arguments(empty_prefix)),
            "prefix must be a relative slash-separated path with no empty, '.', '..', drive-letter, or backslash component");
  // This diff decodes, but with no base or head and the flag false, validation refuses it.
  Args diff = decoded<Args>(R"({"git.diff":{"include_frozen_dirty_patch":false,"limit":10}})");
  EXPECT_EQ(text_of(validate_tool_arguments(diff)), "git.diff needs a base/head range or the frozen dirty patch");
}

TEST(ToolCallJson, PositionalForms) {
  // A read may stop after its path or its line range; the other records
  // need every field.
  EXPECT_EQ(decoded<SourceReadArgumentsV1>(R"(["a.md"])"), (SourceReadArgumentsV1{"a.md", std::nullopt, std::nullopt}));
  EXPECT_EQ(decoded<SourceReadArgumentsV1>(R"(["a.md",[1,2]])").lines, (SourceLocationV1{1, 2}));
  EXPECT_EQ(decoded<SourceReadArgumentsV1>(R"(["a.md",null,[1,2]])").bytes, (SourceByteRangeV1{1, 2}));
  // Five elements are enough for a call. The missing trailing `evidence_ids` and `continuation`
  // read as empty and absent, which matches `list_call`.
  std::string five = R"([1,"c1","src-1","rev-1",{"source.list":[null,2,100]}])";
  EXPECT_EQ(decoded<SourceToolCallV1>(five), list_call());
  SourceToolCallV1 seven = decoded<SourceToolCallV1>(R"([1,"c1","src-1","rev-1",{"source.list":[null,2,100]},["e"],"k"])");
  EXPECT_EQ(seven.evidence_ids, std::vector<std::string>{"e"});
  EXPECT_EQ(seven.continuation, "k");
  // Four elements are too few. The column is 24, the length of the input, which is where the
  // closing bracket sits.
  EXPECT_EQ(refusal<SourceToolCallV1>(R"([1,"c1","src-1","rev-1"])"),
            "invalid length 4, expected struct SourceToolCallV1 with 7 elements at line 1 column 24");
  // List arguments have no optional tail in array form, so all three elements are needed.
  EXPECT_EQ(refusal<SourceListArgumentsV1>(R"([null,2])"),
            "invalid length 2, expected struct SourceListArgumentsV1 with 3 elements at line 1 column 8");
}

// A call prefix that ends in a comma, so each case can append `arguments` and the other fields.
const std::string kCallHead = R"({"protocol_version":1,"call_id":"c","source_id":"s","revision_id":"r",)";

// A second instantiation of the same parameterised test under the `ToolCalls` prefix, covering
// arguments, calls, policy, roles and budgets.
INSTANTIATE_TEST_SUITE_P(
    ToolCalls, RecordRefusal,
    ::testing::Values(
        Refusal{"arguments_bare_name", reading<SourceToolArgumentsV1>(R"("source.list")"),
                "invalid type: unit variant, expected newtype variant"},
        Refusal{"arguments_null_record", reading<SourceToolArgumentsV1>(R"({"source.list":null})"),
                "invalid type: null, expected struct SourceListArgumentsV1 at line 1 column 19"},
        Refusal{"arguments_empty", reading<SourceToolArgumentsV1>("{}"), "expected value at line 1 column 2"},
        Refusal{"arguments_null", reading<SourceToolArgumentsV1>("null"), "expected value at line 1 column 1"},
        Refusal{"arguments_two_tools",
                reading<SourceToolArgumentsV1>(R"({"source.structure":{"logical_path":"a"},"source.read":{"logical_path":"a"}})"),
                "expected value at line 1 column 40"},
        Refusal{"arguments_case", reading<SourceToolArgumentsV1>(R"({"Source.List":{}})"),
                "unknown variant `Source.List`, expected one of `source.list`, `source.search`, `source.read`, "
                "`source.structure`, `obsidian.links`, `git.diff`, `git.history` at line 1 column 14"},
        Refusal{"arguments_underscore", reading<SourceToolArgumentsV1>(R"({"source_list":{}})"),
                "unknown variant `source_list`, expected one of `source.list`, `source.search`, `source.read`, "
                "`source.structure`, `obsidian.links`, `git.diff`, `git.history` at line 1 column 14"},
        Refusal{"argument_extra_key", reading<SourceToolArgumentsV1>(R"({"git.history":{"logical_path":"a","limit":1,"depth":1}})"),
                "unknown field `depth`, expected `logical_path` or `limit` at line 1 column 52"},
        Refusal{"diff_flag_required", reading<SourceToolArgumentsV1>(R"({"git.diff":{"limit":10}})"),
                "missing field `include_frozen_dirty_patch` at line 1 column 24"},
        Refusal{"limit_negative", reading<SourceToolArgumentsV1>(R"({"git.history":{"logical_path":"a","limit":-1}})"),
                "invalid value: integer `-1`, expected u32 at line 1 column 45"},
        Refusal{"limit_too_wide", reading<SourceToolArgumentsV1>(R"({"git.history":{"logical_path":"a","limit":4294967296}})"),
                "invalid value: integer `4294967296`, expected u32 at line 1 column 53"},
        Refusal{"direction_unknown", reading<SourceToolArgumentsV1>(R"({"obsidian.links":{"logical_path":"a","direction":"forward","limit":1}})"),
                "unknown variant `forward`, expected one of `outgoing`, `incoming`, `both` at line 1 column 59"},
        Refusal{"direction_missing", reading<SourceToolArgumentsV1>(R"({"obsidian.links":{"logical_path":"a","limit":1}})"),
                "missing field `direction` at line 1 column 48"},
        Refusal{"evidence_ids_null", reading<SourceToolCallV1>(kCallHead + R"("arguments":{"source.list":{"depth":1,"limit":1}},"evidence_ids":null})"),
                "invalid type: null, expected a sequence at line 1 column 139"},
        Refusal{"call_extra_key", reading<SourceToolCallV1>(kCallHead + R"("tool":"source.list"})"),
                "unknown field `tool`, expected one of `protocol_version`, `call_id`, `source_id`, `revision_id`, "
                "`arguments`, `evidence_ids`, `continuation` at line 1 column 76"},
        Refusal{"tool_list_null", reading<SourceToolPolicyV1>(R"({"allowed_tools":null})"),
                "invalid type: null, expected a sequence at line 1 column 21"},
        Refusal{"role_capital", reading<SourceJobMessageV1>(R"({"role":"Tool","content":"x"})"),
                "unknown variant `Tool`, expected one of `system`, `user`, `assistant`, `tool` at line 1 column 14"},
        Refusal{"budget_too_wide", reading<SourceToolBudgetV1>(R"({"max_tool_calls":4294967296})"),
                "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        Refusal{"budget_fraction", reading<SourceToolBudgetV1>(R"({"max_returned_bytes":1.5})"),
                "invalid type: floating point `1.5`, expected u64 at line 1 column 25"}),
    [](const auto& info) { return std::string(info.param.name); });

// `tool_name_from_str` writes the parsed name into its out-parameter and returns a status. Only
// exact wire names are accepted.
TEST(ToolNames, ExactWireNamesOnly) {
  SourceToolNameV1 tool{};
  ASSERT_TRUE(tool_name_from_str("source.list", tool).ok());
  EXPECT_EQ(tool, SourceToolNameV1::source_list);
  ASSERT_TRUE(tool_name_from_str("git.history", tool).ok());
  EXPECT_EQ(tool, SourceToolNameV1::git_history);
  // Wrong case, a trailing space, an underscore, a bare prefix and the empty string are all
  // refused.
  for (const char* bad : {"Source.list", "source.list ", "source_list", "source", ""}) {
    json::DecodeStatus s = tool_name_from_str(bad, tool);
    ASSERT_FALSE(s.ok()) << bad;
    // The message repeats the refused text between backticks and then lists every accepted name.
    EXPECT_EQ(s.error().message,
              "unknown variant `" + std::string(bad) +
                  "`, expected one of `source.list`, `source.search`, `source.read`, `source.structure`, "
                  "`obsidian.links`, `git.diff`, `git.history`");
  }
  using List = std::vector<SourceToolNameV1>;
  // Names are written in the order given, not sorted.
  EXPECT_EQ(json::encode_compact(List{SourceToolNameV1::git_diff, SourceToolNameV1::source_list}),
            R"(["git.diff","source.list"])");
  EXPECT_EQ(json::encode_compact(List{}), "[]");
  // Decoding keeps duplicates; the list is not deduplicated.
  EXPECT_EQ(decoded<List>(R"(["source.read","source.read"])").size(), 2u);
}

// --------------------------------------------------------- transcripts

TEST(TranscriptJson, EntriesRoundTripWithBothOutcomes) {
  // Each entry holds a call, an outcome that is either a result or an error, and start and
  // completion times. One entry of each outcome kind is used.
  std::vector<SourceToolTranscriptEntryV1> transcript{
      {list_call(), list_result(SourceEntriesPayloadV1{}), "2026-03-01T10:00:00Z", "2026-03-01T10:00:01Z"},
      {call(SourceSearchArgumentsV1{"x", std::nullopt, 5}, {"e1"}),
       SourceErrorV1{SourceErrorCodeV1::source_budget_exhausted, "budget", "src-1", std::nullopt},
       "2026-03-01T10:00:02Z", "2026-03-01T10:00:02.5Z"},
  };
  expect_round_trip(transcript);
  // The search call has evidence ids, so `evidence_ids` is written here, while the error's nullopt
  // `logical_path` is left out.
  EXPECT_EQ(json::encode_compact(transcript[1]),
            R"({"call":{"protocol_version":1,"call_id":"c1","source_id":"src-1","revision_id":"rev-1",)"
            R"("arguments":{"source.search":{"query":"x","limit":5}},"evidence_ids":["e1"]},)"
            R"("outcome":{"error":{"code":"source_budget_exhausted","message":"budget","source_id":"src-1"}},)"
            R"("started_at":"2026-03-01T10:00:02Z","completed_at":"2026-03-01T10:00:02.5Z"})");
  // Both entries must also pass `validate_transcript_entry`.
  for (const auto& entry : transcript) EXPECT_EQ(text_of(validate_transcript_entry(entry)), "");
  // A one-element array holds only the call. The positional form needs all four fields, and the
  // refusal points at the final bracket, so its column equals the string's length.
  std::string call_only = "[" + json::encode_compact(list_call()) + "]";
  EXPECT_EQ(refusal<SourceToolTranscriptEntryV1>(call_only),
            "invalid length 1, expected struct SourceToolTranscriptEntryV1 with 4 elements at line 1 column " +
                std::to_string(call_only.size()));
}

// ------------------------------------------------ policy and messages

TEST(PolicyJson, RecordsRoundTripInFieldOrder) {
  // `allowed_tools` keeps the given order. `budget()` gives 100 calls, 1 << 20 = 1048576 bytes, 1
  // << 16 = 65536 bytes, 50 results and 600 seconds.
  SourceToolPolicyV1 policy{{SourceToolNameV1::source_read, SourceToolNameV1::git_diff}, budget()};
  EXPECT_EQ(json::encode_compact(policy),
            R"({"allowed_tools":["source.read","git.diff"],"budget":{"max_tool_calls":100,)"
            R"("max_returned_bytes":1048576,"max_single_read_bytes":65536,"max_results_per_call":50,)"
            R"("max_client_wall_clock_seconds":600}})");
  expect_round_trip(policy);
  // `reviewer_slot` takes the largest u32, 4294967295, and must be written back unchanged.
  SourceJobCorrelationV1 correlation{"q-1", "run-1", "att-1", 4294967295u};
  EXPECT_EQ(json::encode_compact(correlation),
            R"({"quorum_id":"q-1","veltrin_run_id":"run-1","attempt_id":"att-1","reviewer_slot":4294967295})");
  expect_round_trip(correlation);
  // A nullopt `call_id` is left out of the written message.
  SourceJobMessageV1 user{SourceJobRoleV1::user, "Begin.", std::nullopt};
  EXPECT_EQ(json::encode_compact(user), R"({"role":"user","content":"Begin."})");
  // `content` is a string that holds JSON text. It is escaped as a string, not nested as an
  // object.
  SourceJobMessageV1 tool{SourceJobRoleV1::tool, "{\"result\":{}}", "c1"};
  EXPECT_EQ(json::encode_compact(tool), R"({"role":"tool","content":"{\"result\":{}}","call_id":"c1"})");
  expect_round_trip(user);
  expect_round_trip(tool);
  // An explicit null `call_id` reads as absent, the same as a missing key.
  EXPECT_EQ(decoded<SourceJobMessageV1>(R"({"role":"tool","content":"x","call_id":null})").call_id, std::nullopt);
}

}  // namespace
}  // namespace orvel::plexa::source
