#include "lib/plexa-protocol/source/frame.h"

#include <array>

#include "lib/plexa-protocol/source/tagged.h"

namespace orvel::plexa::source {
namespace {

constexpr std::array<std::string_view, 2> kChannels = {"session", "job"};

}  // namespace

std::string encode_frame(const SourceFrameV1& frame) {
  json::JsonWriter out;
  begin_tagged(out, kChannels[frame.index()]);
  if (const auto* session = std::get_if<SourceSessionFrameV1>(&frame))
    serialize_session_frame(*session, out);
  else
    serialize_job_frame(std::get<SourceJobFrameV1>(frame), out);
  out.end_object();
  return out.take();
}

Result<SourceFrameV1> decode_frame(std::string_view text) {
  json::TextDecoder in(text);
  SourceFrameV1 frame;
  json::DecodeStatus s = read_tagged(in, kChannels, [&](std::size_t channel) {
    if (channel == 0) {
      SourceSessionFrameV1 session;
      json::DecodeStatus read = deserialize_session_frame(in, session);
      frame = std::move(session);
      return read;
    }
    SourceJobFrameV1 job;
    json::DecodeStatus read = deserialize_job_frame(in, job);
    frame = std::move(job);
    return read;
  });
  if (s) s = in.end();
  if (!s) return Error(s.error().text());
  return frame;
}

Status validate_frame(const SourceFrameV1& frame) {
  if (const auto* session = std::get_if<SourceSessionFrameV1>(&frame))
    return validate_session_frame(*session);
  return validate_job_frame(std::get<SourceJobFrameV1>(frame));
}

}  // namespace orvel::plexa::source
