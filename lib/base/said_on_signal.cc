#include "lib/base/said_on_signal.h"

#include <utility>

namespace orvel {

SaidOnSignal::SaidOnSignal(std::string line) : line_([line = std::move(line)] { return line; }) {}

SaidOnSignal::SaidOnSignal(std::string line, const std::atomic<bool>& done, std::string line_if_done)
    : line_([line = std::move(line), &done, line_if_done = std::move(line_if_done)] {
        return done.load() ? line_if_done : line;
      }) {}

SaidOnSignal::SaidOnSignal(std::function<std::string()> line) : line_(std::move(line)) {}

}  // namespace orvel
