#pragma once

#include <signal.h>

namespace orvel {

/// The signals that end the program by their default action and that a
/// person or a session sends to stop it (Ctrl-C, a closed terminal, a
/// backslash, `kill`): every guard that must act before such an ending
/// takes the same four.
inline constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

}  // namespace orvel
