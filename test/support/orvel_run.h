#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::testing {

class FakeService;

/// A temporary home for one test: HOME, the XDG directories, ORVEL_HOME and
/// TMPDIR point into it, the variables that choose an identity are unset, PATH
/// is the sandbox's own `bin()` and there is no D-Bus session, so a test never
/// reads or writes the real user's files, reaches a real keyring or runs a
/// tool it did not choose.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// The whole PATH of every run in this sandbox.
  std::filesystem::path bin() const { return root_ / "bin"; }
  /// Links the program `name`, as the test process's PATH finds it (or
  /// `search_path`, a list of directories like PATH), into `bin()`; false
  /// when there is none.
  bool link_tool(const std::string& name) const;
  bool link_tool(const std::string& name, std::string_view search_path) const;
  /// Sets (or, with no value, unsets) a variable for every run in this sandbox.
  void set_env(std::string name, std::optional<std::string> value);
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env() const { return env_; }
  /// Points the four services' base URLs at `fake` (it tells them apart by
  /// path, as the client routes them).
  void use_services(const FakeService& fake);
  /// Points the install site (the version manifest) at `fake`.
  void use_install_site(const FakeService& fake);
  /// Stores a persona's credential in the file store, as `persona ensure`
  /// leaves it, so that runs under ORVEL_AGENT=`slug` send `token`.
  void store_persona_credential(const std::string& slug, const std::string& token) const;
  /// Runs, from now on, the program built to trust only the certificates of
  /// `roots_pem` (instead of the built-in roots), for TLS on loopback.
  void trust_only(const std::string& roots_pem);
  /// Runs the program at `path` from now on (a bench times the release
  /// build this way).
  void use_binary(std::string path) { binary_ = std::move(path); }
  /// The program that runs in this sandbox.
  const std::string& binary() const { return binary_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  std::string binary_ = ORVEL_BINARY;
};

struct OrvelRun {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  std::string out, err;
};

/// Runs the built `orvel` with `args` in `sandbox`, standard input from
/// `input`, in the directory `cwd` (the sandbox's root when empty).
OrvelRun run_orvel(const Sandbox& sandbox, const std::vector<std::string>& args,
                   const std::string& input = "", const std::filesystem::path& cwd = {});

/// The same, running the program at `binary` (a copy of the built `orvel`,
/// for tests that let it replace itself).
OrvelRun run_orvel_binary(const Sandbox& sandbox, const std::filesystem::path& binary,
                          const std::vector<std::string>& args);

/// The same, with standard error on a pseudo-terminal (captured in `err`),
/// for behaviour that only a person at a terminal sees.
OrvelRun run_orvel_on_pty(const Sandbox& sandbox, const std::vector<std::string>& args,
                          const std::string& input = "");

/// The same, with standard input on a pseudo-terminal where nobody types, for
/// commands that must not wait for a person.
OrvelRun run_orvel_with_terminal_stdin(const Sandbox& sandbox, const std::vector<std::string>& args);

}  // namespace orvel::testing
