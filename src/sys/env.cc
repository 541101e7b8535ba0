/*
 * Reads the real process environment and working directory for command logic, and accepts XDG
 * base-directory variables only as absolute paths.
 */
#include "src/sys/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvel {

std::optional<std::string> OsEnv::var_os(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = ::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

Result<std::string> OsEnv::current_dir() const {
  // Starts at 256 bytes and doubles on ERANGE, so a 600-byte path succeeds on the third try, at
  // 1024.
  std::string buf(256, '\0');
  while (true) {
    if (::getcwd(buf.data(), buf.size())) {
      // Trims the buffer at the first NUL, dropping the unused tail after the path.
      buf.resize(std::char_traits<char>::length(buf.data()));
      return buf;
    }
    if (errno != ERANGE) return Error::last_os_error();
    buf.resize(buf.size() * 2);
  }
}

const OsEnv& os_env() {
  // Never destroyed, so that code running during exit can still use it.
  static const OsEnv* const instance = new OsEnv;
  return *instance;
}

std::optional<std::string> xdg_base_dir(const EnvPort& env, std::string_view name) {
  std::optional<std::string> value = env.var_non_empty(name);
  if (value && !value->starts_with('/')) return std::nullopt;
  return value;
}

}  // namespace orvel
