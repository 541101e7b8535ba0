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

void StoppedInstall::say_by(StopLine::Line line) { line_.set(std::move(line)); }

Status StoppedInstall::commit(StagedFile& staged, std::string line) {
  const EndingHeldOff held;
  Status placed = staged.commit();
  if (placed) say(std::move(line));
  return placed;
}

}  // namespace orvel::skills
