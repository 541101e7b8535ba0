#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/expected.h"
#include "lib/base/json/codec.h"
#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-source-client/runs/run_state.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "src/tamsy/connect/connect_session.h"
#include "src/tamsy/connect/job_channels.h"

/// The client's half of a hosted review: send the conversation so far as a
/// turn, wait for the model's answer, run the tool calls it asks for and
/// answer each with a tool message, until the model answers without calls,
/// the host cancels, the session goes, or a limit is reached.
namespace orvel::tamsy {

/// A knowledge-base map as the first turn carries it: the answer to a
/// pseudo call of its own.
struct KbMapRecord {
  std::string source_id;
  std::string call_id;
  std::string text;
};

struct FirstTurn {
  std::vector<plexa::source::SourceJobMessageV1> messages;
  std::string job_id;
};

/// The conversation's own account of this machine's time, against the
/// dispatch's allowance as sent (not capped like the run's ledger). The
/// host's thinking time is never counted.
struct ConversationClock {
  std::chrono::nanoseconds allowance{0};
  std::chrono::nanoseconds used{0};
};

struct Completed {
  json::RawJson reviewer_output;
};
struct Cancelled {};
struct Failed {
  plexa::source::SourceErrorV1 error;
};
using ConversationOutcome = std::variant<Completed, Cancelled, Failed>;

/// The maps as tool messages answering their pseudo calls, then "Begin.";
/// a map over the message bound is refused.
Expected<FirstTurn, plexa::source::SourceErrorV1> first_turn_messages(std::string job_id,
                                                                      const std::vector<KbMapRecord>& maps);

/// Drives the job's conversation to its end. Tool calls run one at a time
/// on the pool; a cancel, which cancels the run's token before it reaches
/// the inbox, abandons the running call and starts no more. The run stays
/// registered.
boost::asio::awaitable<ConversationOutcome> run_conversation(FirstTurn first,
                                                             std::shared_ptr<source_client::WorkerPool> pool,
                                                             std::shared_ptr<const ConnectSession> session,
                                                             JobInbox& inbox, const JobOutbox& outbox,
                                                             std::shared_ptr<source_client::RunState> run,
                                                             ConversationClock& clock);

std::pair<plexa::source::SourceJobStatusV1, std::optional<plexa::source::SourceErrorV1>> outcome_status_and_error(
    const ConversationOutcome& outcome);
std::optional<json::RawJson> outcome_reviewer_output(const ConversationOutcome& outcome);

/// The model's final text as one JSON value when it is one (white space
/// around it allowed), else the text as a JSON string.
json::RawJson reviewer_output_from_text(std::string_view text);

}  // namespace orvel::tamsy
