#include "src/skills/stopped_install.h"

#include <utility>

namespace orvel::skills {

namespace {

StopLine::Line said(std::string line) {
  return [line = std::move(line)] { return line; };
}

}  // namespace

StoppedInstall::StoppedInstall(std::string line) : line_(said(std::move(line))) {}

void StoppedInstall::say(std::string line) { line_.set(said(std::move(line))); }

void StoppedInstall::say_by(const std::atomic<bool>& done, std::string if_done, std::string if_not) {
  line_.set([&done, if_done = std::move(if_done), if_not = std::move(if_not)] {
    return done.load() ? if_done : if_not;
  });
}

Status StoppedInstall::commit(StagedFile& staged, std::string line) {
  const EndingHeldOff held;
  Status placed = staged.commit();
  if (placed) say(std::move(line));
  return placed;
}

}  // namespace orvel::skills
