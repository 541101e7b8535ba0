#pragma once

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace orvel::testing {

/// Points this process's standard input at `fd` (or at an unlinked file
/// holding `bytes`) for as long as it lives, for in-process code that reads
/// file descriptor 0 itself.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : StdinFrom(fd, false) {}
  explicit StdinFrom(std::string_view bytes) : StdinFrom(holding(bytes), true) {}
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  StdinFrom(int fd, bool take) : saved_(::dup(STDIN_FILENO)) {
    const bool replaced = saved_ >= 0 && ::dup2(fd, STDIN_FILENO) >= 0;
    if (take) ::close(fd);
    if (!replaced) throw std::runtime_error("replace stdin");
  }

  // The file stays open through fd 0 alone once the constructor returns.
  static int holding(std::string_view bytes) {
    FILE* file = ::tmpfile();
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fflush(file) != 0)
      throw std::runtime_error("write stdin file");
    std::rewind(file);
    int fd = ::dup(::fileno(file));
    std::fclose(file);
    return fd;
  }

  int saved_;
};

}  // namespace orvel::testing
