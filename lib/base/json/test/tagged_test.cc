/*
 * Checks tagged-variant decoding and encoding with two descriptor styles. The internally tagged
 * style keeps the tag in a `kind` member beside the content and has a catch-all for unknown kinds.
 * The externally tagged style uses a single-key object whose key names the alternative, here
 * nested two levels deep. Each type's descriptor is a function-local static returned by an
 * overload taking std::type_identity of that type. Error texts are compared from the text decoder,
 * which appends a position, and from the value decoder, which has none.
 */
#include "lib/base/json/tagged.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/base/json/json.h"

namespace orvel::json::testing {
namespace {

// Shaped like the gate's suggestion: tagged by `kind`, any other kind is the
// content-less catch-all.
struct Reword {
  std::string question;
};
struct Recast {
  std::string mode;
  std::vector<std::string> choices;
};
struct UnknownSuggestion {};
using Suggestion = std::variant<Reword, Recast, UnknownSuggestion>;

const RecordDescriptor<Reword>& json_record(std::type_identity<Reword>) {
  // The two names passed to `variant` appear in error text as GateSuggestionDto::Reword, as the
  // array-form cases in the error test show.
  static const auto d =
      RecordDescriptor<Reword>::variant("GateSuggestionDto", "Reword").required("question", &Reword::question);
  return d;
}
const RecordDescriptor<Recast>& json_record(std::type_identity<Recast>) {
  static const auto d = RecordDescriptor<Recast>::variant("GateSuggestionDto", "Recast")
                            .required("mode", &Recast::mode)
                            .defaulted("choices", &Recast::choices);
  return d;
}
const TaggedDescriptor<Suggestion>& json_tagged(std::type_identity<Suggestion>) {
  // The alternative is chosen by the string in `kind`. Any other string selects UnknownSuggestion
  // through `other`, and writing one produces just {"kind":"unknown"}.
  static const auto d = TaggedDescriptor<Suggestion>::internal("GateSuggestionDto", "kind")
                            .alternative<Reword>("reword")
                            .alternative<Recast>("recast")
                            .other<UnknownSuggestion>("unknown");
  return d;
}

struct Finding {
  std::string rule_id;
  std::vector<Suggestion> suggestions;
};
const RecordDescriptor<Finding>& json_record(std::type_identity<Finding>) {
  static const auto d = RecordDescriptor<Finding>("GateFindingDto")
                            .required("rule_id", &Finding::rule_id)
                            .defaulted("suggestions", &Finding::suggestions);
  return d;
}

// Shaped like the session frames: externally tagged, two levels deep.
struct Hello {
  std::uint32_t protocol_version = 0;
  std::string client;
};
const RecordDescriptor<Hello>& json_record(std::type_identity<Hello>) {
  // Refusing unknown keys is what turns "extra" in a hello into an error. Reword has no such call,
  // so its stray "x" is ignored.
  static const auto d = RecordDescriptor<Hello>("SourceSessionHelloV1")
                            .required("protocol_version", &Hello::protocol_version)
                            .required("client", &Hello::client)
                            .refuse_unknown_keys();
  return d;
}
struct Heartbeat {
  std::uint64_t seq = 0;
};
const RecordDescriptor<Heartbeat>& json_record(std::type_identity<Heartbeat>) {
  static const auto d =
      RecordDescriptor<Heartbeat>("SourceSessionHeartbeatV1").required("seq", &Heartbeat::seq).refuse_unknown_keys();
  return d;
}
struct Stop {};
using SessionFrame = std::variant<Hello, Heartbeat, Stop>;
const TaggedDescriptor<SessionFrame>& json_tagged(std::type_identity<SessionFrame>) {
  // `unit` makes Stop an alternative without content. It is written as the bare string "stop" and
  // read from either that string or {"stop": null}.
  static const auto d = TaggedDescriptor<SessionFrame>::external("SourceSessionFrameV1")
                            .alternative<Hello>("hello")
                            .alternative<Heartbeat>("heartbeat")
                            .unit<Stop>("stop");
  return d;
}
struct JobAck {
  std::string job_id;
};
const RecordDescriptor<JobAck>& json_record(std::type_identity<JobAck>) {
  static const auto d = RecordDescriptor<JobAck>("SourceJobAckV1").required("job_id", &JobAck::job_id);
  return d;
}
using JobFrame = std::variant<JobAck>;
const TaggedDescriptor<JobFrame>& json_tagged(std::type_identity<JobFrame>) {
  static const auto d = TaggedDescriptor<JobFrame>::external("SourceJobFrameV1").alternative<JobAck>("ack");
  return d;
}
using Frame = std::variant<SessionFrame, JobFrame>;
const TaggedDescriptor<Frame>& json_tagged(std::type_identity<Frame>) {
  // Each alternative is itself a tagged variant, so a frame is an object whose key picks the
  // channel and whose value is that channel's own single-key object.
  static const auto d = TaggedDescriptor<Frame>::external("SourceFrameV1")
                            .alternative<SessionFrame>("session")
                            .alternative<JobFrame>("job");
  return d;
}

// Returns the decoder's error message, or a marker on success, so successes and failures compare
// as plain strings.
template <class T>
std::string text_error(std::string_view text) {
  auto r = decode_text<T>(text);
  return r.ok() ? "<decoded>" : r.error().message();
}

template <class T>
std::string value_error(std::string_view text) {
  // The text goes through nlohmann's own parser first, so any error here comes from the descriptor
  // and carries no position.
  auto r = decode_value<T>(nlohmann::ordered_json::parse(text));
  return r.ok() ? "<decoded>" : r.error().message();
}

TEST(InternallyTagged, DecodesEachVariantInBothForms) {
  // The second object puts `kind` after its content, so the tag is found wherever it sits. "x" is
  // ignored and "later" falls to the catch-all. The fourth entry is the array form: the tag first,
  // then the fields by position.
  auto f = decode_text<Finding>(
      R"({"rule_id":"r","suggestions":[{"kind":"reword","question":"q?","x":1},{"choices":["a"],"kind":"recast","mode":"binary"},{"kind":"later","whatever":[1]},["recast","choice"]]})");
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_EQ(f->suggestions.size(), 4u);
  EXPECT_EQ(std::get<Reword>(f->suggestions[0]).question, "q?");
  EXPECT_EQ(std::get<Recast>(f->suggestions[1]).choices, std::vector<std::string>{"a"});
  EXPECT_TRUE(std::holds_alternative<UnknownSuggestion>(f->suggestions[2]));
  EXPECT_EQ(std::get<Recast>(f->suggestions[3]).mode, "choice");
  // Writing puts `kind` first, then the fields in descriptor order. Unknown keys and the unknown
  // kind's content are not kept.
  EXPECT_EQ(encode_compact(*f),
            R"({"rule_id":"r","suggestions":[{"kind":"reword","question":"q?"},{"kind":"recast","mode":"binary","choices":["a"]},{"kind":"unknown"},{"kind":"recast","mode":"choice","choices":[]}]})");
}

TEST(InternallyTagged, ErrorsFromValueAndText) {
  struct Case {
    const char* input;
    const char* from_value;
    const char* from_text;
  };
  for (const Case& c : {
           // Array-form errors count the content elements after the tag. ["reword","q","extra"]
           // has 2 where Reword wants 1, and ["recast"] has 0 where Recast wants 2.
           Case{R"("reword")", "invalid type: string \"reword\", expected internally tagged enum GateSuggestionDto",
                "invalid type: string \"reword\", expected internally tagged enum GateSuggestionDto at line 1 column 8"},
           Case{R"({"question":"q"})", "missing field `kind`", "missing field `kind` at line 1 column 16"},
           Case{R"({"kind":7})", "invalid type: integer `7`, expected variant identifier",
                "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
           Case{R"({"kind":"reword"})", "missing field `question`", "missing field `question`"},
           Case{R"({"kind":"recast","mode":1})", "invalid type: integer `1`, expected a string",
                "invalid type: integer `1`, expected a string"},
           Case{R"(["reword","q","extra"])", "invalid length 2, expected 1 element in sequence",
                "invalid length 2, expected 1 element in sequence"},
           Case{R"(["reword"])", "invalid length 0, expected struct variant GateSuggestionDto::Reword with 1 element",
                "invalid length 0, expected struct variant GateSuggestionDto::Reword with 1 element"},
           Case{R"(["recast"])", "invalid length 0, expected struct variant GateSuggestionDto::Recast with 2 elements",
                "invalid length 0, expected struct variant GateSuggestionDto::Recast with 2 elements"},
           Case{R"([])", "missing field `kind`", "missing field `kind` at line 1 column 2"},
       }) {
    EXPECT_EQ(value_error<Suggestion>(c.input), c.from_value) << c.input;
    EXPECT_EQ(text_error<Suggestion>(c.input), c.from_text) << c.input;
  }
  // Column 23 is the last character of the second "kind" key. The brace, "kind", the colon,
  // "reword" and the comma fill columns 1 to 17, and the second key spans columns 18 to 23.
  EXPECT_EQ(text_error<Suggestion>(R"({"kind":"reword","kind":"recast"})"), "duplicate field `kind` at line 1 column 23");
  // Inside a list, an error found after the variant's object is read takes
  // the place where the list stopped.
  EXPECT_EQ(text_error<Finding>(R"({"rule_id":"r","suggestions":[{"kind":"reword"}]})"),
            "missing field `question` at line 1 column 48");
}

TEST(ExternallyTagged, FirstKeyPicksChannelAndKind) {
  // White space around the text and around the colon is allowed. The outer key picks SessionFrame
  // and the inner key picks Heartbeat.
  auto f = decode_text<Frame>(" {\"session\" : {\"heartbeat\":{\"seq\":3}}}\n");
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(std::get<Heartbeat>(std::get<SessionFrame>(*f)).seq, 3u);
  EXPECT_EQ(encode_compact(*f), R"({"session":{"heartbeat":{"seq":3}}})");

  auto stop = decode_text<Frame>(R"({"session":{"stop":null}})");
  ASSERT_TRUE(stop.ok()) << stop.error().message();
  // A Stop read from {"stop":null} is written back in its string form.
  EXPECT_EQ(encode_compact(*stop), R"({"session":"stop"})");
  EXPECT_TRUE(decode_text<Frame>(R"({"session":"stop"})").ok());

  struct Case {
    const char* input;
    const char* error;
  };
  for (const Case& c : {
           // A second key at either level is refused even after the first alternative decoded
           // fully. An empty or non-object channel value has no alternative key to read. A string
           // naming an alternative that has content is refused, because only a unit may take the
           // string form. Inner record checks, truncated input and trailing text are reported from
           // the same pass.
           Case{R"({"channel":{}})", "unknown variant `channel`, expected `session` or `job` at line 1 column 10"},
           Case{R"({"session":{"hello":{"protocol_version":1,"client":"c"}},"job":{}})", "expected value at line 1 column 56"},
           Case{R"({"session":{"hello":{"protocol_version":1,"client":"c"},"heartbeat":{}}})",
                "expected value at line 1 column 55"},
           Case{R"({"session":{"hello":{"protocol_version":1,"client":"c","extra":0}}})",
                "unknown field `extra`, expected `protocol_version` or `client` at line 1 column 62"},
           Case{R"({"session":{"bye":{}}})",
                "unknown variant `bye`, expected one of `hello`, `heartbeat`, `stop` at line 1 column 17"},
           Case{R"({"session":"hello"})", "invalid type: unit variant, expected newtype variant"},
           Case{R"({"session":{}})", "expected value at line 1 column 13"},
           Case{R"({"session":5})", "expected value at line 1 column 12"},
           Case{R"({"session":{"heartbeat":{"seq":-1}}})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
           Case{R"({"session":{"heartbeat":{"seq":1}})", "EOF while parsing an object at line 1 column 34"},
           Case{R"({"session":{"heartbeat":{"seq":1}}} {})", "trailing characters at line 1 column 37"},
       }) {
    EXPECT_EQ(text_error<Frame>(c.input), c.error) << c.input;
  }
  // The value path reports these shapes in its own words and without positions: a map with two
  // keys, or an array where a string or map must stand.
  EXPECT_EQ(value_error<Frame>(R"({"session":{},"job":{}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<Frame>(R"(["session"])"), "invalid type: sequence, expected string or map");
  // The inner JobAck's own type check still runs beneath two levels of tagging.
  EXPECT_EQ(value_error<Frame>(R"({"job":{"ack":{"job_id":3}}})"), "invalid type: integer `3`, expected a string");
}

// The choice as one member of an object that has members of its own: the
// same key and content as its own object gives, a unit's content as null.
TEST(ExternallyTagged, WritesItsMemberBesideOthers) {
  const SessionFrame frames[] = {Hello{1, "c"}, Heartbeat{3}, Stop{}};
  const char* expected[] = {R"({"hello":{"protocol_version":1,"client":"c"},"n":1})",
                            R"({"heartbeat":{"seq":3},"n":1})", R"({"stop":null,"n":1})"};
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    JsonWriter w;
    w.begin_object();
    // write_member emits only the alternative's key and content into the object the caller already
    // opened, leaving it open for the caller's own member `n`.
    Codec<SessionFrame>::write_member(w, frames[i]);
    w.key("n");
    w.u64(1);
    w.end_object();
    EXPECT_EQ(w.str(), expected[i]);
  }
}

}  // namespace
}  // namespace orvel::json::testing
