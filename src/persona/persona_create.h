#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "src/client/api_client.h"
#include "src/persona/command.h"
#include "src/persona/persona_create_wizard.h"
#include "src/program/output.h"
#include "src/sys/terminal.h"

namespace orvel {

/// The document `persona create` prints once the persona exists and its
/// verification mail is on its way: both replies as received, the two
/// operation ids, and the commands that finish the set-up after the address
/// is verified, quoted so that they can be pasted into a shell as they are.
nlohmann::ordered_json persona_create_plan(nlohmann::ordered_json persona_reply,
                                           nlohmann::ordered_json verification_reply,
                                           std::string_view persona_id,
                                           std::string_view create_operation_id,
                                           std::string_view verification_operation_id,
                                           const PersonaCreateInput& input);

}  // namespace orvel
