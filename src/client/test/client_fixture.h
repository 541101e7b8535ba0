#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/client/api_client.h"
#include "src/program/block_on.h"
#include "test/support/env_sandbox.h"
#include "test/support/fake_service.h"

namespace orvel {

/// Four fakes standing in for the hosted services, with the base-URL
/// variables pointing at them, and a client built from that environment.
class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the developer's environment must not swallow loopback.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(proxy);
    testing::EnvSandbox::set("ORVEL_BASE_URL", tindrel.base_url());
    testing::EnvSandbox::set("ORVEL_AUTH_BASE_URL", auth.base_url() + "/");
    testing::EnvSandbox::set("ORVEL_TAMSY_BASE_URL", tamsy.base_url());
    testing::EnvSandbox::set("ORVEL_QUARIN_BASE_URL", quarin.base_url());
  }

  ApiClient client(std::string token = "tok-123") {
    auto c = ApiClient::create(std::move(token));
    if (!c) {
      ADD_FAILURE() << c.error().report();
      std::abort();
    }
    return std::move(*c);
  }

  /// Runs one request method on a runtime of its own, as a command would.
  template <class F>
  static Result<ApiResponse> run(F request) {
    return block_on([&] { return request(); });
  }

 public:
  testing::EnvSandbox sandbox;
  testing::FakeService tindrel, auth, tamsy, quarin;
};

}  // namespace orvel
