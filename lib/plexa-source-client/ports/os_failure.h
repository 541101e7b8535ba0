#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

/// What a failed call of the system proves of the file it was about, and
/// what it does not.
namespace orvel::source_client {

/// Whether a lookup that failed with `errnum` proves that the path names
/// nothing now: ENOENT, or ENOTDIR (a component is no directory).
bool names_nothing(int errnum);

/// What the process or the machine ran out of when a call of the system
/// failed with `errnum`, in the words the host and the terminal read;
/// nothing when the failure is about the file itself (absent, not
/// permitted, not a directory). Such a failure says nothing of the file: the
/// same call may succeed a moment later.
std::optional<std::string_view> shortage_of(int errnum);

/// Whether `error` is such a failure.
bool is_shortage(const Error& error);

/// The true reason of a failure that proves nothing of what it was about:
/// a shortage in its words, else the system's own text.
std::string reason_of(const Error& error);

}  // namespace orvel::source_client
