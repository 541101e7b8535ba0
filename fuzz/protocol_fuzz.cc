// Any text a peer sends: decoding either refuses it or yields a value that
// validates without crashing and writes back to text that reads as the same
// value and writes to the same bytes again.
//
// The first byte picks what the rest is read as: a whole frame, or one of the
// records that travel inside job frames (a tool transcript carries calls,
// arguments, outcomes, payloads and evidence; a message list and a policy
// the rest), so those are fuzzed whatever the job channel does with them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/frame.h"

namespace {

using namespace orvel::plexa::source;

template <class T, class Validate>
void round_trip(std::string_view text, Validate validate) {
  auto value = orvel::json::decode_text<T>(text);
  if (!value.ok()) return;
  (void)validate(*value);
  std::string encoded = orvel::json::encode_compact(*value);
  auto again = orvel::json::decode_text<T>(encoded);
  if (!again.ok() || !(*again == *value)) std::abort();
  if (orvel::json::encode_compact(*again) != encoded) std::abort();
}

template <class T, class Validate>
void each(const std::vector<T>& list, Validate validate) {
  for (const T& item : list) (void)validate(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto frame = decode_frame(text);
      if (!frame.ok()) return 0;
      (void)validate_frame(*frame);
      std::string encoded = encode_frame(*frame);
      auto again = decode_frame(encoded);
      if (!again.ok() || !(*again == *frame)) std::abort();
      if (encode_frame(*again) != encoded) std::abort();
      break;
    }
    case 1:
      round_trip<std::vector<SourceToolTranscriptEntryV1>>(
          text, [](const auto& t) { each(t, validate_transcript_entry); return 0; });
      break;
    case 2:
      round_trip<std::vector<SourceJobMessageV1>>(
          text, [](const auto& m) { each(m, validate_job_message); return 0; });
      break;
    case 3:
      round_trip<SourceToolPolicyV1>(text, [](const auto& p) { return validate_tool_policy(p); });
      break;
  }
  return 0;
}
