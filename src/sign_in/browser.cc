#include "src/sign_in/browser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "lib/base/subprocess.h"
#include "lib/base/utf8.h"

namespace orvel {

namespace {

// A launch failure is only told to the user; the flow goes on with the URL.
Status launch(std::string_view url) {
  const char* browser = std::getenv("ORVEL_BROWSER");
  const bool browser_utf8 = browser != nullptr && is_valid_utf8(browser);
  if (const char* log = std::getenv("ORVEL_BROWSER_LAUNCH_LOG")) {
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Error::last_os_error().context("open browser launch log");
    std::string line = std::string(url) + "\n";
    ssize_t n = ::write(fd, line.data(), line.size());
    int saved = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size()))
      return (n < 0 ? Error::os(saved) : Error("short write")).context("write browser launch log");
    return {};
  }
  if (browser_utf8 && std::string_view(browser) == "fail") return Error("browser launch failed");
  ProcessRequest proc;
  // The whole value is one program name: splitting it into words would let
  // the environment smuggle in arguments.
  proc.argv = {browser_utf8 ? std::string(browser) : std::string("xdg-open"), std::string(url)};
  Result<ProcessOutput> ran = run_process(proc);
  if (!ran) return std::move(ran).error().context("launch browser");
  if (!ran->success()) return Error("browser launch failed");
  return {};
}

}  // namespace

Status open_browser(std::string_view url, Output& out) {
  const char* browser = std::getenv("ORVEL_BROWSER");
  if (browser != nullptr && is_valid_utf8(browser) && ascii_equal_ignore_case(browser, "none"))
    return {};
  ORVEL_TRY(out.write("Opening browser...\n"));
  if (Status launched = launch(url); !launched)
    return out.write_line("Browser did not open: " + launched.error().message());
  return {};
}

}  // namespace orvel
