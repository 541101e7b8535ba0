/*
 * Reads and raises the process's soft limit on open files, and splits that limit between the
 * session's own reserve, the descriptors each worker's calls may hold and the packs the Git
 * library keeps open. Both limit readers pass the raw limit through soft_limit_of, so an unlimited
 * limit or an unreadable one comes back as nothing.
 */
#include "lib/plexa-source-client/preparation/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace orvel::source_client {

namespace {

std::optional<long> soft_limit_of(const struct rlimit& limit) {
  // A soft limit too large for a long also gives nothing rather than a truncated value.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<long>::max()))
    return std::nullopt;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace

std::optional<long> open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return soft_limit_of(limit);
}

std::optional<long> raise_open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = raised.rlim_max;
    // Refused (a hard limit past what the kernel allows a process): the
    // limit stays as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return soft_limit_of(limit);
}

long descriptors_kept_free(std::size_t workers, long limit) {
  // With 4 workers under a limit of 1024 this is 32 + 32 + 8 = 72, below 512. Under a limit of 100
  // the half wins, giving 50.
  return std::min(kSessionDescriptors + kDescriptorsPerWorker * static_cast<long>(workers) +
                      static_cast<long>(kFewestOpenPacks),
                  limit / 2);
}

std::size_t open_pack_budget(long limit, long held_below, std::size_t workers) {
  // This can go negative when held sources take most of the limit, and the clamp then gives
  // kFewestOpenPacks. For example, 1024 - 200 - 32 - 32 = 760, which is clamped to 128.
  const long left = limit - held_below - kSessionDescriptors - kDescriptorsPerWorker * static_cast<long>(workers);
  return std::clamp<std::size_t>(left > 0 ? static_cast<std::size_t>(left) : 0, kFewestOpenPacks, kMostOpenPacks);
}

}  // namespace orvel::source_client
