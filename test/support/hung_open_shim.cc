// A file system whose opens hang, for tests of the real binary: loaded with
// LD_PRELOAD, it opens the path named in HUNG_OPEN_PATH with O_NONBLOCK
// dropped, as a hard-mounted network file system that stopped answering
// hangs any open; every other open goes to the C library unchanged. A named
// pipe at that path then holds the thread that opens it in the kernel for
// good, which the program's own opens never do.

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const char* hung = std::getenv("HUNG_OPEN_PATH");
  if (hung != nullptr && std::strcmp(path, hung) == 0) flags &= ~O_NONBLOCK;
  return real(path, flags, mode);
}
