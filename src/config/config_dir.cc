/*
 * Locates orvel's configuration folder or a file in it. It tries `ORVEL_HOME`, then
 * `XDG_CONFIG_HOME` with "orvel" appended, then `HOME` with ".config/orvel" appended, and takes
 * the first variable that is usable. Each caller chooses per variable whether non-UTF-8 values are
 * accepted or skipped.
 */
#include "src/config/config_dir.h"

#include "lib/base/utf8.h"
#include "src/sys/env.h"

namespace orvel {

Result<std::filesystem::path> locate_config_file(std::string_view file_name,
                                                 NonUtf8 orvel_home, NonUtf8 xdg_config_home,
                                                 NonUtf8 home, std::string_view subject) {
  // Names starting with "XDG_" go through `xdg_base_dir`, and the others must be set and
  // non-empty. Under `Skip`, a non-UTF-8 value is passed over as if unset, so the next variable is
  // tried.
  auto usable = [](const char* name, NonUtf8 rule) -> std::optional<std::string> {
    auto value = std::string_view(name).starts_with("XDG_") ? xdg_base_dir(os_env(), name)
                                                            : os_env().var_non_empty(name);
    if (value && rule == NonUtf8::Skip && !is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  std::filesystem::path dir;
  if (auto v = usable("ORVEL_HOME", orvel_home)) {
    dir = *v;
  } else if (auto v = usable("XDG_CONFIG_HOME", xdg_config_home)) {
    dir = std::filesystem::path(*v) / "orvel";
  } else if (auto v = usable("HOME", home)) {
    dir = std::filesystem::path(*v) / ".config" / "orvel";
  } else {
    return Error("HOME is required to locate " + std::string(subject));
  }
  // An empty file name yields the folder itself, which is how `config_dir` calls it.
  return file_name.empty() ? dir : dir / file_name;
}

Result<std::filesystem::path> config_dir(std::string_view subject) {
  // Every variable accepts raw bytes here, as it does in `config_path`.
  return locate_config_file("", NonUtf8::Accept, NonUtf8::Accept, NonUtf8::Accept, subject);
}

Result<std::filesystem::path> config_path() {
  return locate_config_file("config", NonUtf8::Accept, NonUtf8::Accept, NonUtf8::Accept,
                            "Orvel config");
}

}  // namespace orvel
