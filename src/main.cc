/*
 * Answers a lone --version with the version and commit; any other invocation prints an error and
 * exits 1.
 */
#include <cstdio>
#include <cstring>

#include "src/version.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("orvel %s\n", orvel::version_with_commit().c_str());
    return 0;
  }
  std::fputs("Error: this command is not available yet\n", stderr);
  return 1;
}
