// `orvel tamsy source add`: registers a folder with the account, which
// learns its kind and adapter policy but never its path, then maps it on
// this machine.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/async/ready.h"
#include "lib/base/finish_on_signal.h"
#include "lib/base/json/json.h"
#include "lib/base/line_text.h"
#include "lib/base/shell_quote.h"
#include "lib/plexa-protocol/source/codec.h"
#include "lib/plexa-protocol/source/validate.h"
#include "lib/plexa-source-client/admission/adapter_policy.h"
#include "src/client/response.h"
#include "src/client/write_receipt.h"
#include "src/tamsy/account_sources.h"
#include "src/tamsy/error_replies.h"
#include "src/tamsy/local_sources.h"
#include "src/tamsy/receipts.h"
#include "src/tamsy/source/source.h"
#include "src/tamsy/source_records.h"

namespace orvel {

namespace {

constexpr std::string_view kSha256Prefix = "sha256:";
// The bound of a source id in every frame that names the source: an id
// past it could be stored but never served.
constexpr std::size_t kSourceIdBytes = 64;
// Longer ids are not sent back in a request path to remove them.
constexpr std::size_t kRemovableIdBytes = 1024;

// Why a registered source is not in the map, and whether removing the
// registration takes away only what this run added.
struct Unmapped {
  Error error;
  bool removable = true;
};

// The entry for `source`, under the map's lock, held since before the
// registration was sent. The id is checked first: the map is read back
// within a bound, and ids name sources in frames.
std::optional<Unmapped> map_source(LockedSourceMap& locked, const SourceDto& source,
                                   source_client::SourceEntry entry) {
  if (Status valid = plexa::source::check_identifier("source_id", source.id, kSourceIdBytes); !valid) {
    return Unmapped{Error("Tamsy gave the source an id this machine cannot map, " +
                          service_message_text(source.id) + ": " + valid.error().message())};
  }
  source_client::PathMap& map = locked.map();
  auto known = map.sources.find(source.id);
  if (known != map.sources.end() && known->second.root != entry.root) {
    return Unmapped{Error("Tamsy answered the registration with the id " + source.id +
                          ", which this machine already maps to " + one_line(known->second.root.string()) +
                          ": the map still maps it there, and the account's source " + source.id +
                          " is whatever Tamsy now keeps under that id; nothing was removed"),
                    false};
  }
  // An id this machine already maps is an earlier registration of the
  // folder: removing it would take away more than this run added.
  const bool removable = known == map.sources.end();
  map.sources.insert_or_assign(source.id, std::move(entry));
  if (Status saved = locked.save(); !saved) return Unmapped{std::move(saved).error(), removable};
  return std::nullopt;
}

// What the account holds after a registration that this machine could not
// map, when nothing is asked of it.
Error registration_kept(const std::string& id, Unmapped unmapped) {
  if (!unmapped.removable) return std::move(unmapped.error);
  return std::move(unmapped.error)
      .context("registered, but not mapped here: the account holds the source " + service_message_text(id) +
               ", which this machine does not serve");
}

// The account is told to forget a source that this machine could not map,
// and the user what the account holds afterwards.
boost::asio::awaitable<Error> remove_registration(const ApiClient& client, std::string id, Error why) {
  Result<ApiResponse> deleted = co_await client.delete_(source_path(id));
  if (deleted && deleted->status == 204) {
    co_return std::move(why).context(
        "registered, but not mapped here; the registration was removed again, so nothing changed");
  }
  co_return std::move(why).context("registered, but not mapped here, and the registration could not be removed: "
                                   "the account holds the source " + id +
                                   ", which this machine does not serve; remove it with `orvel tamsy source remove " +
                                   shell_arguments({id}, "--yes") + "`");
}

constexpr std::string_view kRegisteredUnread =
    "the account registered the source, but its reply could not be read, so it is not mapped here; "
    "`orvel tamsy source list` shows it, and `orvel tamsy source remove <id> --yes` removes it";

// What a registration holds from before it is sent until its entry is in
// the map. g++ 12: see lib/base/async/COROUTINES.md, rule 3.
struct Registering {
  LockedSourceMap locked;
  source_client::SourceEntry entry;
  std::string root;
  std::optional<FinishOnSignal> stop;
};

std::string list_then_remove(const std::string& id) {
  return "see `orvel tamsy source list`, and if it shows " + one_line(short_source_id(id)) +
         " as \"not on this machine\", remove it with `orvel tamsy source remove " +
         one_line(shell_arguments({id}, "--yes")) + "`";
}

// The map's entry, or the registration undone, or the error that says what
// the account holds.
boost::asio::awaitable<Status> map_or_undo(RunContext& run, Registering& registering, const ApiResponse& response) {
  Result<SourceDto> read = decode_source(response.body, "source");
  // Without the record, the source cannot be mapped to this folder.
  if (!read) co_return std::move(read).error().context(std::string(kRegisteredUnread));
  const SourceDto& source = *read;
  registering.stop->if_cut("stopped: Tamsy registered " + registering.root + " as " + one_line(source.id) +
                           ", which this machine may not map; " + list_then_remove(source.id));
  std::optional<Unmapped> unmapped = map_source(registering.locked, source, std::move(registering.entry));
  if (!unmapped) {
    registering.stop->settle("stopped: Tamsy registered " + registering.root + " as " + one_line(source.id) +
                             " and this machine maps it; nothing else was done");
    // Mapped on any success status, and shown whatever status brought it.
    co_return show_receipt(run.out, response,
                           receipt_of(tamsy_receipts::kSourceAdd,
                                      "the source " + one_line(source.id) + " was registered and mapped here",
                                      "orvel tamsy source show " + shell_quote(source.id)),
                           false, [&](Output& o, const ApiResponse& reply) {
                             return print_source_added(o, run.json, reply);
                           });
  }
  // Only an id that a request path can carry is sent back.
  if (!unmapped->removable || !plexa::source::check_identifier("source_id", source.id, kRemovableIdBytes))
    co_return registration_kept(source.id, std::move(*unmapped));
  auto removing = remove_registration(*run.client, source.id, std::move(unmapped->error));
  co_return co_await std::move(removing);
}

// The registration once the folder is known and the map's lock is held:
// POST, then the path map, as one step a signal does not split.
boost::asio::awaitable<Status> register_source(RunContext& run, nlohmann::ordered_json body,
                                               std::unique_ptr<Registering> registering) {
  Result<ApiResponse> response = co_await run.client->post(sources_path(), std::move(body));
  Status done;
  if (!response) {
    Error failed = std::move(response).error();
    if (run.client->take_unread_reply(failed)) failed = std::move(failed).context(std::string(kRegisteredUnread));
    done = std::move(failed);
  } else if (!is_success(response->status)) {
    done = tamsy_http_error(response->status, response->body, "source");
  } else {
    auto mapping = map_or_undo(run, *registering, *response);
    done = co_await std::move(mapping);
  }
  if (!done) registering->stop->settle(done.error().report() + "\nstopped.");
  co_return done;
}

}  // namespace

// g++ 12: see lib/base/async/COROUTINES.md, rule 2.
boost::asio::awaitable<Status> run_source_add(RunContext& run, cli::SourceCommand::Add command) {
  // Read first: a map this client cannot use stops the command before the
  // account learns of a source this machine could never serve.
  Result<LocalSourceMap> local = load_source_map();
  if (!local) return async::ready<Status>(std::move(local).error());

  source_client::AdapterPolicy policy;
  policy.include = std::move(command.include);
  policy.exclude = std::move(command.exclude);
  Result<DetectedSource> detected =
      detect_source_kind(source_client::OsFileSystem(), command.path, command.kind, std::move(policy));
  if (!detected) return async::ready<Status>(std::move(detected).error());

  // The map must be writable, its lock and its folder, before the account
  // hears of a source: the lock is taken (waited for, if need be) and held
  // until the entry is written, so that no wait stands between the two.
  Result<LockedSourceMap> locked = LockedSourceMap::lock(local->dir);
  if (!locked) return async::ready<Status>(std::move(locked).error());

  const std::string hash = source_client::adapter_policy_hash(detected->policy, detected->kind);
  nlohmann::ordered_json body;
  body["display_name"] = std::move(command.name);
  body["kind"] = json::enum_name(detected->kind);
  body["adapter_policy_hash"] = hash.substr(kSha256Prefix.size());
  const std::string root = one_line(detected->root.string());
  auto registering = std::unique_ptr<Registering>(new Registering{
      std::move(*locked), {std::move(detected->root), detected->kind, std::move(detected->policy)}, root, {}});
  registering->stop.emplace("registering " + root + " with Tamsy and mapping it on this machine",
                            "stopped: Tamsy may have registered " + root +
                                " without this machine mapping it; see `orvel tamsy source list`, and remove a "
                                "source shown as \"not on this machine\" with `orvel tamsy source remove <id> --yes`");
  return register_source(run, std::move(body), std::move(registering));
}

}  // namespace orvel
