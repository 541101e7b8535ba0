// `tdrl diff`: the sub-group's one dispatch.

#include <utility>
#include <variant>

#include "lib/base/overloaded.h"
#include "src/tdrl/tdrl.h"

namespace orvel {

// Hands the verb to its handler, moving the verb's options out of `command`. `command` stays alive
// in this coroutine's frame until the handler's awaitable finishes. A variant alternative with no
// lambda here fails to compile.
boost::asio::awaitable<Status> run_tdrl_diff(RunContext& run, cli::DiffCommand command) {
  using D = cli::DiffCommand;
  // std::visit needs every lambda to return the same type, here awaitable<Status>. The awaitable
  // it yields is awaited here, so the handler's status is this call's status.
  co_return co_await std::visit(
      Overloaded{
          [&](D::List& c) { return run_tdrl_diff_list(run, std::move(c)); },
          [&](D::Ready& c) { return run_tdrl_diff_ready(run, std::move(c)); },
          [&](D::Unready& c) { return run_tdrl_diff_unready(run, std::move(c)); },
          [&](D::Merge& c) { return run_tdrl_diff_merge(run, std::move(c)); },
          [&](D::Close& c) { return run_tdrl_diff_close(run, std::move(c)); },
          [&](D::Show& c) { return run_tdrl_diff_show(run, std::move(c)); },
          [&](D::Update& c) { return run_tdrl_diff_update(run, std::move(c)); },
          [&](D::Comment& c) { return run_tdrl_diff_comment(run, std::move(c)); },
          [&](D::Comments& c) { return run_tdrl_diff_comments(run, std::move(c)); },
          [&](D::Grade& c) { return run_tdrl_diff_grade(run, std::move(c)); },
      },
      command.verb);
}

}  // namespace orvel
