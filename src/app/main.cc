#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lib/base/ending.h"
#include "lib/base/subprocess.h"
#include "src/app/driver.h"

namespace {

// A closed standard descriptor would go to the next file or socket the
// program opens, and a read or write meant for the user would then reach
// that instead (or fail with that object's error). /dev/null opened the
// other way round holds the number: nothing else can take it, and any use of
// it still fails with "Bad file descriptor", as on a closed descriptor.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, since every lower one is open.
    const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the block and
  // one thread alone takes the signals that end the run, and before any
  // child starts, so that what is inherited is told from what the run
  // starts.
  orvel::reap_inherited_children();
  orvel::take_ending_signals();
  hold_closed_standard_descriptors();
  // A closed pipe on standard output must surface as a write error, not kill us.
  orvel::ignore_sigpipe();
  return orvel::run_program(std::vector<std::string>(argv, argv + argc));
}
