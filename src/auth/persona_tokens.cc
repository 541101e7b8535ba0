#include "src/auth/persona_tokens.h"

#include <utility>

#include "src/client/response.h"
#include "src/persona_tokens/machine_tokens.h"

namespace orvel {

boost::asio::awaitable<Status> list_machine_tokens(ApiClient client, Output& out, bool json) {
  // Named first: g++ 12 miscompiles a braced list of strings inside a
  // co_await expression.
  RequestPath path{"api", "me", "machine-tokens"};
  Result<ApiResponse> response = co_await client.get(std::move(path));
  if (!response) co_return std::move(response).error();
  if (response->status != 200) co_return api_status_error(response->status, response->body);
  co_return print_token_list(out, response->body, json);
}

boost::asio::awaitable<Status> revoke_token(ApiClient client, std::string token_id, Output& out) {
  co_return co_await revoke_machine_token(client, token_id, out);
}

}  // namespace orvel
