#include <string>
#include <vector>

#include "lib/base/subprocess.h"
#include "src/app/driver.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output must surface as a write error, not kill us.
  orvel::ignore_sigpipe();
  return orvel::run_program(std::vector<std::string>(argv, argv + argc));
}
