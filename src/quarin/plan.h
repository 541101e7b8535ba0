#pragma once

// `orvel quarin plan`: writes a workstream's plan from JSON on standard
// input, shows the stored plan, or confirms every effort it proposed. The
// board owns the plan; the client passes it through and renders the answer.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

enum class PlanAction { kWrite, kShow, kConfirm };

/// Which one action the options ask for (a plan is read only from "-"),
/// before anything is sent.
Result<PlanAction> plan_action(const cli::QuarinCommand::Plan& plan);

/// The plan to send: the JSON text read from standard input as the user
/// wrote it (numbers' text, escapes; white space between tokens left out),
/// with its `nickname` set when it is an object and a nickname was settled.
/// A key an object repeats is refused with its line, as is text that is
/// not one JSON value.
Result<std::string> plan_body(std::string_view input, const std::optional<std::string>& nickname);

boost::asio::awaitable<Status> run_plan(RunContext& run, cli::QuarinCommand::Plan plan);

}  // namespace orvel::quarin
