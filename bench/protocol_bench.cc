// Decode + validate throughput of the source session's frames (MB/s of frame
// text), over a corpus shaped like a busy session: a hello with many sources,
// accepts, heartbeats, and the tool transcript that a job's result carries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/base/json/text_decoder.h"
#include "lib/plexa-protocol/source/frame.h"
#include "lib/plexa-protocol/source/codec.h"

namespace {

using namespace orvel::plexa::source;

// Builds deterministic lowercase hex text from a seed: character i is entry (seed*7 + i*13) mod 16
// of the digit table, so seed 0 starts 0, d, a, 7.
std::string hex64(int seed) {
  std::string s(64, '0');
  for (int i = 0; i < 64; ++i) s[i] = "0123456789abcdef"[(seed * 7 + i * 13) % 16];
  return s;
}

// Builds 34 frames: a hello listing 64 sources (every third one git, the rest obsidian), an
// accept, and 32 server heartbeats numbered 0 to 31. They are encoded here, once, so the timed
// loop measures only decoding and validation.
std::vector<std::string> session_corpus() {
  SourceSessionHelloV1 hello{1, "0.11.7", {"kb_map", "tool_activity"}, {}};
  for (int i = 0; i < 64; ++i) {
    hello.sources.push_back({"source-" + std::to_string(i),
                             i % 3 == 0 ? SourceKindV1::git : SourceKindV1::obsidian,
                             {SourceToolNameV1::source_list, SourceToolNameV1::source_search,
                              SourceToolNameV1::source_read, SourceToolNameV1::source_structure},
                             "sha256:" + hex64(i),
                             "sha256:" + hex64(i + 1000)});
  }
  SourceSessionAcceptV1 accept{1, "client-7f3a", 30,
                               {{"k-2026-03", SourceCapabilityKeyRoleV1::current,
                                 SourceSignatureAlgorithmV1::ed25519,
                                 "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}},
                               {"kb_map"}};
  std::vector<std::string> corpus{encode_frame(hello), encode_frame(accept)};
  for (int i = 0; i < 32; ++i)
    corpus.push_back(encode_frame(SourceSessionHeartbeatV1{
        1, SourceHeartbeatOriginV1::server, "client-7f3a", "2026-03-01T10:00:00.125Z",
        static_cast<std::uint32_t>(i)}));
  return corpus;
}

// Serializes 200 transcript entries into one JSON text. Each entry is a search call citing two
// evidence ids, and its result carries two matches, each with a 300-character string.
std::string transcript_text() {
  orvel::json::JsonWriter out;
  std::vector<SourceToolTranscriptEntryV1> entries;
  for (int i = 0; i < 200; ++i) {
    std::string call_id = "call-" + std::to_string(i);
    SourceToolCallV1 call{1, call_id, "source-1", "rev-1",
                          SourceSearchArgumentsV1{"TODO|FIXME", "notes/**/*.md", 20},
                          {"ev-" + std::to_string(i) + "-0", "ev-" + std::to_string(i) + "-1"},
                          std::nullopt};
    SourceMatchesPayloadV1 matches;
    for (int m = 0; m < 2; ++m)
      matches.matches.push_back({call_id, "ev-" + std::to_string(i) + "-" + std::to_string(m),
                                 "source-1", "rev-1", "notes/daily/2026-03-0" + std::to_string(m) + ".md",
                                 "sha256:" + hex64(m), {static_cast<std::uint32_t>(10 + m), 12u + m},
                                 std::string(300, 'x')});
    SourceToolResultV1 result{1, call_id, "source-1", "rev-1", std::nullopt, std::nullopt,
                              std::nullopt, false, std::nullopt, std::move(matches)};
    entries.push_back({std::move(call), std::move(result), "2026-03-01T10:00:00Z",
                       "2026-03-01T10:00:01Z"});
  }
  serialize_tool_transcript(entries, out);
  return out.take();
}

void BM_SessionFrames(benchmark::State& state) {
  std::vector<std::string> corpus = session_corpus();
  std::size_t bytes = 0;
  // The corpus's total size is counted once, outside the timing; each iteration decodes every
  // frame, so bytes processed is iterations times this sum.
  for (const auto& f : corpus) bytes += f.size();
  for (auto _ : state) {
    for (const auto& text : corpus) {
      auto frame = decode_frame(text);
      // Because && short-circuits, a frame that fails to decode is never validated; passing the
      // result to DoNotOptimize keeps the work from being optimized away.
      benchmark::DoNotOptimize(frame.ok() && validate_frame(*frame).ok());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SessionFrames);

void BM_ToolTranscript(benchmark::State& state) {
  std::string text = transcript_text();
  for (auto _ : state) {
    // A new decoder and an empty vector are made each iteration, so every pass parses the whole
    // text from its start.
    orvel::json::TextDecoder in(text);
    std::vector<SourceToolTranscriptEntryV1> entries;
    bool ok = deserialize_tool_transcript(in, entries).ok();
    // Entries are validated only after the whole transcript has been deserialized; once ok is
    // false, the remaining entries are skipped.
    for (const auto& entry : entries) ok = ok && validate_transcript_entry(entry).ok();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToolTranscript);

}  // namespace

BENCHMARK_MAIN();
