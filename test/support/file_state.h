#pragma once

// Files around the code under test: what it wrote (bytes, permission bits)
// and what a test puts in its way.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orvel::testing {

/// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// The permission bits, set-id and sticky bits included; a missing file fails
/// the test.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

/// Writes `text` to `path` (its folders made), with the permission bits `mode`.
inline void put_file(const std::filesystem::path& path, const std::string& text,
                     std::filesystem::perms mode = std::filesystem::perms(0600)) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, mode);
}

}  // namespace orvel::testing
