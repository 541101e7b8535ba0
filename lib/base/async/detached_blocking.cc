#include "lib/base/async/detached_blocking.h"

#include <random>

namespace orvel::async::detail {

bool coin_flip() {
  // Fairness, not secrecy, is asked of it; one generator per thread needs
  // no lock.
  thread_local std::minstd_rand generator(std::random_device{}());
  return (generator() & 1) != 0;
}

}  // namespace orvel::async::detail
