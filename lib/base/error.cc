#include "lib/base/error.h"

#include <cerrno>
#include <cstring>

namespace orvel {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::os(int errnum) {
  // strerror_r's GNU form may return a static string instead of filling buf.
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  Error e(std::string(text) + " (os error " + std::to_string(errnum) + ")");
  e.os_code_ = errnum;
  return e;
}

Error Error::last_os_error() { return os(errno); }

Error Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

std::vector<std::string> Error::causes() const {
  return std::vector<std::string>(chain_.begin() + 1, chain_.end());
}

namespace {

// Continuation lines of a cause line up with the text after its label.
void append_indented(std::string& out, const std::string& text, std::size_t indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = "Error: " + chain_.front();
  if (chain_.size() > 1) {
    out += "\n\nCaused by:";
    if (chain_.size() == 2) {
      out += "\n    ";
      append_indented(out, chain_[1], 4);
    } else {
      for (std::size_t i = 1; i < chain_.size(); ++i) {
        std::string label = std::to_string(i - 1);
        out += '\n';
        out.append(label.size() < 5 ? 5 - label.size() : 0, ' ');
        out += label + ": ";
        append_indented(out, chain_[i], 7);
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace orvel
