#include "lib/plexa-protocol/source/frame.h"

#include "lib/base/json/json.h"
#include "lib/plexa-protocol/source/codec.h"

namespace orvel::plexa::source {
namespace {

// The envelope reaches the job channel only through the channel's own reader
// and writer, so the job records can grow without the envelope knowing them.
struct JobChannel {
  SourceJobFrameV1 frame;
};

using Envelope = std::variant<SourceSessionFrameV1, JobChannel>;

const json::TaggedDescriptor<Envelope>& json_tagged(Id<Envelope>);

}  // namespace
}  // namespace orvel::plexa::source

namespace orvel::json {

template <>
struct Codec<plexa::source::JobChannel> {
  static std::string expecting() { return "enum SourceJobFrameV1"; }
  static DecodeStatus read(TextDecoder& d, plexa::source::JobChannel& out) {
    return plexa::source::deserialize_job_frame(d, out.frame);
  }
  // Frames arrive as text; a parsed value is read back through its text.
  static DecodeStatus read(const Value& v, plexa::source::JobChannel& out) {
    std::string text = to_compact(v);
    TextDecoder d(text);
    DecodeStatus s = plexa::source::deserialize_job_frame(d, out.frame);
    if (!s) s.error().line = s.error().column = 0;
    return s;
  }
  static void write(JsonWriter& w, const plexa::source::JobChannel& c) {
    plexa::source::serialize_job_frame(c.frame, w);
  }
};

}  // namespace orvel::json

namespace orvel::plexa::source {
namespace {

const json::TaggedDescriptor<Envelope>& json_tagged(Id<Envelope>) {
  static const auto d = json::TaggedDescriptor<Envelope>::external("SourceFrameV1")
                            .alternative<SourceSessionFrameV1>("session")
                            .alternative<JobChannel>("job");
  return d;
}

}  // namespace

// Both are written in place rather than through `Envelope`, which would copy
// the frame.
std::string encode_frame(const SourceFrameV1& frame) {
  if (const auto* job = std::get_if<SourceJobFrameV1>(&frame)) return encode_job_frame(*job);
  json::JsonWriter out;
  out.begin_object();
  out.key("session");
  serialize_session_frame(std::get<SourceSessionFrameV1>(frame), out);
  out.end_object();
  return out.take();
}

std::string encode_job_frame(const SourceJobFrameV1& frame) {
  json::JsonWriter out;
  out.begin_object();
  out.key("job");
  serialize_job_frame(frame, out);
  out.end_object();
  return out.take();
}

Result<SourceFrameV1> decode_frame(std::string_view text) {
  ORVEL_ASSIGN_OR_RETURN(Envelope envelope, json::decode_text<Envelope>(text));
  if (auto* session = std::get_if<SourceSessionFrameV1>(&envelope)) return SourceFrameV1(std::move(*session));
  return SourceFrameV1(std::move(std::get<JobChannel>(envelope).frame));
}

Status validate_frame(const SourceFrameV1& frame) {
  if (const auto* session = std::get_if<SourceSessionFrameV1>(&frame))
    return validate_session_frame(*session);
  return validate_job_frame(std::get<SourceJobFrameV1>(frame));
}

}  // namespace orvel::plexa::source
