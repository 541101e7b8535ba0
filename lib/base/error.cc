/*
 * Keeps a failure as two parallel lists, each message beside the block of lines under it: a
 * constructor starts both with one entry, and `context` puts a new outermost message with an empty
 * block in front of both, so `chain_` is never empty and both lists stay the same length. `report`
 * then lays the lists out, writing every message and block line through `one_line`.
 */
#include "lib/base/error.h"

#include <cerrno>
#include <cstring>

#include "lib/base/line_text.h"

namespace orvel {

Error::Error(std::string message) : Error(std::move(message), {}) {}

Error::Error(std::string message, std::vector<std::string> block) {
  chain_.push_back(std::move(message));
  blocks_.push_back(std::move(block));
}

Error Error::quoting(std::string message, std::string_view program_text) {
  std::vector<std::string> block = quoted_lines(program_text);
  // The colon goes on only when the program wrote a line worth quoting, so an empty quote leaves
  // the message as given.
  if (!block.empty()) message += ':';
  return Error(std::move(message), std::move(block));
}

Error Error::at_ctrl_c(std::string message) {
  Error e(std::move(message));
  e.stopped_at_ctrl_c_ = true;
  return e;
}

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
  // An empty block goes in with the new message so that `blocks_[i]` still belongs to `chain_[i]`.
  blocks_.emplace(blocks_.begin());
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

std::vector<std::string> Error::causes() const {
  // Every constructor pushes one message, so `begin() + 1` never passes `end()`: a lone message
  // gives an empty list.
  return std::vector<std::string>(chain_.begin() + 1, chain_.end());
}

namespace {

// A message and the lines of its block, each on one line of the report, the
// block's indented to `indent`, where the message starts.
void append_message(std::string& out, const std::string& message, const std::vector<std::string>& block,
                    std::size_t indent) {
  out += one_line(message);
  for (const std::string& line : block) {
    out += '\n';
    // An empty block line gets no indent, so the report carries no trailing spaces.
    if (!line.empty()) out.append(indent, ' ');
    out += one_line(line);
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = "Error: ";
  // 7 is the width of "Error: ", so block lines line up under the message's first character.
  append_message(out, chain_.front(), blocks_.front(), 7);
  if (chain_.size() > 1) {
    out += "\n\nCaused by:";
    // A single cause is shown unnumbered, indented 4, with its block at the same 4.
    if (chain_.size() == 2) {
      out += "\n    ";
      append_message(out, chain_[1], blocks_[1], 4);
    } else {
      for (std::size_t i = 1; i < chain_.size(); ++i) {
        std::string label = std::to_string(i - 1);
        out += '\n';
        // The label is right-aligned in 5 columns and followed by ": ", which makes 7 in all. For
        // i = 1 the label "0" gets 4 spaces, so the message starts at column 7, where its block is
        // indented.
        out.append(label.size() < 5 ? 5 - label.size() : 0, ' ');
        out += label + ": ";
        append_message(out, chain_[i], blocks_[i], 7);
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace orvel
