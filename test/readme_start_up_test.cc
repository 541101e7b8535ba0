// The README's start-up lines for bash, zsh and fish, followed literally by a
// new user with an empty home: the lines of the shell's block run in that
// shell, then a new interactive shell on a terminal must find `orvel` on PATH
// and complete `orvel tam<TAB>` to `orvel tamsy`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/subprocess.h"
#include "test/support/on_path.h"

namespace orvel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The body of the README's first code block whose info string is `language`.
std::string readme_block(const std::string& language) {
  std::ifstream in(ORVEL_README);
  std::string line, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```" + language) {
      inside = true;
    } else if (inside && line.rfind("```", 0) == 0) {
      return body;
    } else if (inside) {
      body += line + "\n";
    }
  }
  return "";
}

// An interactive shell on a pseudo-terminal of its own (its controlling
// terminal), started with exactly the environment given, typed at like a
// person types.
class TerminalShell {
 public:
  TerminalShell(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const fs::path& cwd) {
    leader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (leader_ < 0 || ::grantpt(leader_) != 0 || ::unlockpt(leader_) != 0) return;
    const std::string follower = ::ptsname(leader_);
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // The first terminal a session leader opens becomes its controlling one.
      const int tty = ::open(follower.c_str(), O_RDWR);
      winsize size{};
      size.ws_row = 24;
      size.ws_col = 80;
      ::ioctl(tty, TIOCSWINSZ, &size);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      ::dup2(tty, 2);
      if (tty > 2) ::close(tty);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
  }

  ~TerminalShell() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (leader_ >= 0) ::close(leader_);
  }

  bool started() const { return pid_ > 0; }

  void type(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(leader_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `text` is on the screen after `from`, for at most `limit`.
  bool wait_for(std::string_view text, std::size_t from, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (screen_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{leader_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(leader_, buffer, sizeof buffer);
      if (n <= 0) return false;  // EIO: the shell has gone
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Runs `command` and waits until what it printed is all on the screen: a
  // mark follows it, spelled so that only the output, not the echo of the
  // typed line, contains it. A line typed while the shell is still starting
  // may be thrown away, so an unanswered mark is typed again.
  bool run(const std::string& command, std::chrono::milliseconds limit) {
    const std::string mark = "@@done" + std::to_string(++marks_);
    const std::string typed = "echo @@'done'" + std::to_string(marks_) + "\r";
    const std::size_t from = screen_.size();
    type(command + "\r");
    const auto end = Clock::now() + limit;
    type(typed);
    while (!wait_for(mark, from, std::chrono::milliseconds(2000))) {
      if (Clock::now() >= end) return false;
      type(typed);
    }
    return true;
  }

  const std::string& screen() const { return screen_; }

 private:
  int leader_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  int marks_ = 0;
};

struct ShellCase {
  const char* shell;
  // How the block of README lines is run: without the user's start-up files.
  std::vector<std::string> run_block_flags;
};

void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.shell; }

class ReadmeStartUp : public ::testing::TestWithParam<ShellCase> {
 protected:
  void SetUp() override {
    shell_ = find_on_path(GetParam().shell);
    if (shell_.empty()) GTEST_SKIP() << GetParam().shell << " is not installed";
    std::string tmpl = (fs::temp_directory_path() / "orvel-readme-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // A new user's environment: nothing of this process's but the system's
  // PATH, which does not hold ~/.local/bin.
  std::vector<std::string> user_env() const {
    return {"HOME=" + home_.string(), "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm",
            "LANG=C.UTF-8", "SHELL=" + shell_};
  }

  std::string shell_;
  fs::path home_;
};

TEST_P(ReadmeStartUp, NewShellFindsOrvelAndCompletesItsCommands) {
  const std::string block = readme_block(GetParam().shell);
  ASSERT_FALSE(block.empty()) << "README.md has no ```" << GetParam().shell << " block";

  // What `cmake --install build --prefix ~/.local` leaves there.
  fs::create_directories(home_ / ".local" / "bin");
  fs::create_symlink(ORVEL_BINARY, home_ / ".local" / "bin" / "orvel");
  // fish's first interactive start generates completions from every man page
  // in a background process that outlives the shell; a folder of them
  // already there tells it not to.
  fs::create_directories(home_ / ".local" / "share" / "fish" / "generated_completions");

  ProcessRequest setup;
  setup.argv = {"/usr/bin/env", "-i"};
  for (const std::string& var : user_env()) setup.argv.push_back(var);
  setup.argv.push_back(shell_);
  for (const std::string& flag : GetParam().run_block_flags) setup.argv.push_back(flag);
  setup.argv.insert(setup.argv.end(), {"-c", block});
  setup.cwd = home_.string();
  setup.stdin_mode = StdinMode::Null;
  setup.stdout_mode = OutputMode::Capture;
  setup.stderr_mode = OutputMode::Capture;
  Result<ProcessOutput> ran = run_process(setup);
  ASSERT_TRUE(ran.ok()) << ran.error().report();
  ASSERT_EQ(ran->exit_code, 0) << ran->out << ran->err;

  TerminalShell shell({shell_, "-i"}, user_env(), home_);
  ASSERT_TRUE(shell.started());
  const auto limit = std::chrono::seconds(30);

  ASSERT_TRUE(shell.run("", limit)) << "the shell never answered:\n" << shell.screen();
  std::size_t from = shell.screen().size();
  ASSERT_TRUE(shell.run("command -v orvel", limit)) << shell.screen();
  EXPECT_NE(shell.screen().find((home_ / ".local/bin/orvel").string(), from), std::string::npos)
      << shell.screen().substr(from);

  // The line editors take what is typed in order, the completion first; the
  // wait for the completed word to be drawn (bash draws only the added "sy")
  // is a courtesy that the prompt may cut short. Only `orvel tamsy` prints
  // this usage line; `orvel tam--help` is refused.
  from = shell.screen().size();
  shell.type("orvel tam\t");
  shell.wait_for("sy", from, std::chrono::seconds(2));
  ASSERT_TRUE(shell.run("--help", limit)) << shell.screen();
  EXPECT_NE(shell.screen().find("Usage: orvel tamsy [OPTIONS] <COMMAND>", from), std::string::npos)
      << shell.screen().substr(from);
  shell.type("exit\r");
}

INSTANTIATE_TEST_SUITE_P(Shells, ReadmeStartUp,
                         ::testing::Values(ShellCase{"bash", {"--norc", "--noprofile"}},
                                           ShellCase{"zsh", {"-f"}},
                                           ShellCase{"fish", {"--no-config"}}),
                         [](const ::testing::TestParamInfo<ShellCase>& info) {
                           return std::string(info.param.shell);
                         });

}  // namespace
}  // namespace orvel::testing
