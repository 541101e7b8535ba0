/*
 * Builds the UnreadReply for a write answered 303. The accepted text gains the service and status,
 * and the reason is, in order of preference, the named location, then why the body broke off, then
 * the absence of any address.
 */
#include "src/client/see_other.h"

#include <utility>

#include "src/client/http.h"

namespace orvel {

UnreadReply answered_see_other(std::string accepted, std::string_view service, const std::string& location,
                               std::optional<Error> cut) {
  Error why = !location.empty()
                  ? Error("it pointed to its result at " + http::shown_url(location) + ", which was not read")
              : cut ? std::move(*cut)
                    : Error("it named no address of its result");
  return UnreadReply{std::move(accepted) + " (" + std::string(service) + " answered 303)", std::move(why), 303};
}

}  // namespace orvel
