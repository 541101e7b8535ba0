/*
 * Turns argv into the parsed command or a ParseExit before any command runs. A moved `tdrl` word
 * is refused first with status 1; the parser then decides help, the version and usage errors.
 * program_name picks the usage name from argv[0].
 */
#include "src/app/command_line.h"

#include "lib/base/utf8.h"

namespace orvel {

namespace {

constexpr std::string_view kMovedWords[] = {"auth", "team", "token", "agents", "skills", "persona"};

cli::ParseExit failure(const Error& error) { return {1, error.report(), false}; }

}  // namespace

std::optional<Error> moved_command(const std::vector<std::string>& args) {
  // Only `orvel tdrl <word>` qualifies; args[0] is the program's path.
  if (args.size() < 3 || args[1] != "tdrl") return std::nullopt;
  for (std::string_view word : kMovedWords) {
    if (args[2] == word) {
      std::string x(word);
      return Error("`orvel tdrl " + x + "` moved to `orvel " + x + "`");
    }
  }
  return std::nullopt;
}

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty()) return "orvel";
  // The last component that names something: trailing separators and "."
  // components say nothing about the file.
  std::string_view path = args[0];
  std::string_view last;
  std::size_t pos = 0;
  // Splits on '/' and keeps the last part that is neither empty nor "."; for "./bin/orvel/" the
  // parts are ".", "bin", "orvel" and "", so the name is "orvel".
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") last = part;
    pos = end + 1;
  }
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return "orvel";
  return std::string(last);
}

std::variant<cli::Cli, cli::ParseExit> read_command_line(const std::vector<std::string>& args,
                                                         std::string_view program) {
  if (std::optional<Error> moved = moved_command(args)) return failure(*moved);
  auto parsed = cli::parse_cli(cli::build_root_command_for(args), args, program);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) return std::move(*exit);
  if (auto* error = std::get_if<Error>(&parsed)) return failure(*error);
  return std::get<cli::Cli>(std::move(parsed));
}

}  // namespace orvel
