#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/plexa-protocol/source/capability.h"
#include "lib/plexa-protocol/source/job.h"
#include "lib/plexa-source-client/runs/worker_pool.h"
#include "src/tamsy/connect/connect_session.h"
#include "src/tamsy/connect/job_channels.h"

/// One dispatched job from its dispatch to its end: grant check, run
/// registration, the conversation, the result, the run's removal and the
/// job's status lines. A job's failure is the job's alone: it reaches the
/// host as the job's error or result, never as an error of the session.
namespace orvel::tamsy {

/// The task body of one dispatch. Sends its frames and lines through
/// `outbox` and reads the host's answers from `inbox`.
boost::asio::awaitable<void> run_job(std::shared_ptr<source_client::WorkerPool> pool,
                                     std::shared_ptr<const ConnectSession> session,
                                     plexa::source::SourceJobDispatchV1 dispatch, JobOutbox outbox, JobInbox inbox);

/// One (source, revision) per source that any envelope names, in byte order
/// of the source id; the first revision named for a source counts.
std::vector<plexa::source::SourceRevisionRefV1> granted_source_revisions(
    const std::vector<plexa::source::SourceCapabilityEnvelopeV1>& capabilities);

/// The 64 lowercase hexadecimal digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

/// The job's error frame, then its `Finished` line (no lookups, failed).
void send_job_error(const JobOutbox& outbox, const std::string& job_id, plexa::source::SourceErrorV1 error);

/// The frame that returns `result`: the result itself, or the error frame
/// `source_evidence_invalid` "this run's result cannot be returned:
/// {reason}" when it fails validation or would be over the frame limit.
plexa::source::SourceJobFrameV1 send_job_result(plexa::source::SourceJobResultV1 result);

}  // namespace orvel::tamsy
