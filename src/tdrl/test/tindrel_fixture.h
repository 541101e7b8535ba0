#pragma once

// A sandbox whose services are one fake, signed in with a plain token, and
// the shorthand the `tdrl` tests share to run the binary, read what it sent,
// and read the parser's answer in this process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/fake_service.h"
#include "test/support/orvel_run.h"
#include "test/support/parse_orvel.h"

namespace orvel::testing {

class TindrelTest : public ::testing::Test {
 protected:
  TindrelTest() {
    sandbox.use_services(service);
    sandbox.set_env("ORVEL_TOKEN", "tok");
  }

  OrvelRun run(const std::vector<std::string>& args) {
    std::vector<std::string> full{"tdrl"};
    full.insert(full.end(), args.begin(), args.end());
    return run_orvel(sandbox, full);
  }

  /// What `run` would see for a command line the parser ends.
  OrvelRun parse(const std::vector<std::string>& args) const {
    std::vector<std::string> full{"tdrl"};
    full.insert(full.end(), args.begin(), args.end());
    return parse_orvel(full);
  }

  /// "METHOD /path?query" of every request so far.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests())
      out.push_back(r.method + " " + r.path + (r.query ? "?" + *r.query : ""));
    return out;
  }

  FakeService service;
  Sandbox sandbox;
};

using Sent = std::vector<std::string>;

}  // namespace orvel::testing
