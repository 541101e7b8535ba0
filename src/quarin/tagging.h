#pragma once

// What `orvel quarin tag` and `untag` share: one free label put on or taken
// off a set of threads (named one by one, or as a workstream's tree or a
// horizon's threads that the board expands). The board judges tag names; the
// client checks none.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/base/error.h"
#include "src/client/run_context.h"
#include "src/quarin/command.h"
#include "src/quarin/views/record.h"

namespace orvel::quarin {

/// The ids of standard input: one a line, trimmed, blank lines skipped; the
/// spaces inside a line stay part of its id.
std::vector<std::string> ids_from_stdin(std::string_view input);

/// The request body naming the threads: a workstream's scope, a horizon's,
/// or the ids, where `--thread -` takes them from `read_input`.
Result<Json> tag_subjects(const std::vector<std::string>& thread, const std::optional<std::string>& workstream,
                          const std::optional<std::string>& horizon,
                          const std::function<Result<std::string>()>& read_input);

/// `tag` (`apply` true) or `untag`.
boost::asio::awaitable<Status> run_tagging(RunContext& run, cli::quarin_verbs::Tagging tagging, bool apply);

}  // namespace orvel::quarin
