// `orvel tamsy quorum report`: the engine report stored when a run
// completed.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/json/as_written.h"
#include "lib/base/shell_quote.h"
#include "src/client/url.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/quorum/quorum.h"
#include "src/tamsy/quorum/requests.h"
#include "src/tamsy/quorum_render.h"
#include "src/tamsy/tamsy.h"

namespace orvel {

namespace {

// The 404 wording for a report gives both causes and suggests show, with the id shell-quoted, to
// check the phase.
Error report_not_found(std::string_view id) {
  return Error("no stored engine report for quorum \"" + std::string(id) +
               "\". Either the quorum is not one you own, or its run has not completed (a report is captured at "
               "completion). Run `orvel tamsy quorum show " +
               shell_arguments({id}) + "` to check its phase.");
}

boost::asio::awaitable<Status> report_quorum(RunContext& run, ApiClient client, std::string id) {
  // Only 200 accepts, and a 404 becomes the error above.
  ORVEL_CO_ASSIGN_OR_RETURN(
      ApiResponse reply,
      expect_ok(co_await client.get(quorum_path(id, "report")), "quorum report", report_not_found(id)));
  if (run.json) co_return print_reply(run.out, reply);
  // The typed fields come from the parsed body's "payload" member.
  ORVEL_CO_ASSIGN_OR_RETURN(QuorumReportDto read, decode_reply<QuorumReportDto>(reply.body, "payload"));
  // The aggregate is shown as Tamsy wrote it, as `--json` shows the reply.
  ORVEL_CO_ASSIGN_OR_RETURN(std::optional<std::string_view> aggregate, json::member_text(reply.text, "aggregate"));
  // When the reply has no aggregate member, the report shows the text null.
  co_return render_quorum_report(run.out, read, aggregate.value_or("null"));
}

}  // namespace

boost::asio::awaitable<Status> run_quorum_report(RunContext& run, cli::QuorumCommand::Report command) {
  if (Status s = check_path_segment(command.id); !s) return async::ready(std::move(s));
  // Unlike cancel, rate and restore, this read goes through acting_as, so --as applies to it.
  return report_quorum(run, acting_as(*run.client, std::move(command.act_as)), std::move(command.id));
}

}  // namespace orvel
