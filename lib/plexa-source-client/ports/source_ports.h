#pragma once

#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "lib/plexa-source-client/ports/clock.h"
#include "lib/plexa-source-client/ports/file_system.h"
#include "lib/plexa-source-client/ports/random_source.h"

namespace orvel::source_client {

/// The three ports every part of the source client is handed, shared by the
/// session and the blocking-pool threads.
struct SourcePorts {
  std::shared_ptr<const FileSystem> file_system;
  std::shared_ptr<const RandomSource> random;
  std::shared_ptr<const Clock> clock;
};

/// One new instance of each operating-system implementation.
SourcePorts os_source_ports();

/// Stops the program when a port that has no error result cannot do its job:
/// "{what}: {cause}" on standard error, then abort.
[[noreturn]] void port_failure(std::string_view what, const Error& cause);

}  // namespace orvel::source_client
