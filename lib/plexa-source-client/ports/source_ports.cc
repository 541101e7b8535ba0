/*
 * Builds the operating-system ports and stops the program for a port that cannot report failure,
 * writing one line to standard error before abort.
 */
#include "lib/plexa-source-client/ports/source_ports.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvel::source_client {

SourcePorts os_source_ports() {
  return {std::make_shared<OsFileSystem>(), std::make_shared<OsRandomSource>(), std::make_shared<SystemClock>()};
}

void port_failure(std::string_view what, const Error& cause) {
  const std::string line = std::string(what) + ": " + cause.message() + "\n";
  std::fputs(line.c_str(), stderr);
  std::abort();
}

}  // namespace orvel::source_client
