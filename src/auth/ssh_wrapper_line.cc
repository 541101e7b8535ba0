#include "src/auth/ssh_wrapper_line.h"

#include <utility>
#include <vector>

#include "lib/base/shell_quote.h"

namespace orvel {

namespace {

struct Word {
  std::string text;
  bool quoted = false;  // begins with a single quote, as orvel writes a value
};

// The words of a command line written with single quotes and backslashes
// alone, as orvel writes its wrapper line; none for a line that uses any
// other shell syntax, which orvel never writes.
std::optional<std::vector<Word>> plainly_quoted_words(std::string_view line) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return words;
    Word word{.text = {}, .quoted = line[i] == '\''};
    while (i < line.size() && line[i] != ' ') {
      const char c = line[i];
      if (c == '\'') {
        const std::size_t close = line.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word.text.append(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (c == '\\') {
        if (i + 1 == line.size()) return std::nullopt;
        word.text += line[i + 1];
        i += 2;
      } else if (std::string_view("\t\n\"$`;&|<>()*?[]#~{}!").find(c) != std::string_view::npos) {
        return std::nullopt;
      } else {
        word.text += c;
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
}

}  // namespace

std::string ssh_wrapper_line(std::string_view exe, std::string_view key, const std::optional<std::string>& fallback) {
  std::string line = shell_single_quote(exe) + " auth git-ssh --key-path " + shell_single_quote(key);
  if (fallback) line += " --fallback-command " + shell_single_quote(*fallback);
  return line + " --";
}

std::optional<std::optional<std::string>> wrapped_fallback(std::string_view line) {
  const std::optional<std::vector<Word>> words = plainly_quoted_words(line);
  if (!words || (words->size() != 6 && words->size() != 8)) return std::nullopt;
  const std::vector<Word>& w = *words;
  if (!w[0].quoted || !w[0].text.starts_with('/') || w[1].text != "auth" || w[2].text != "git-ssh" ||
      w[3].text != "--key-path" || !w[4].quoted || w.back().text != "--")
    return std::nullopt;
  if (w.size() == 6) return std::optional<std::string>();
  if (w[5].text != "--fallback-command" || !w[6].quoted) return std::nullopt;
  return std::optional<std::string>(w[6].text);
}

}  // namespace orvel
