#include "src/cli/completion/run_completion.h"

#include <ostream>
#include <string>

#include "src/cli/completion/completion_command.h"
#include "src/cli/completion/generators.h"
#include "src/cli/completion/script_model.h"

namespace orvel::cli {

void run_completion(Shell shell, const Command& root, std::string_view program_name,
                    std::ostream& out) {
  Command tree = completion_command(root);
  tree.bin_name = std::string(program_name);
  // The parser's own build step: global options reach every sub-command and
  // the automatic help, version and `help` entries exist, as when parsing.
  build(tree);

  const completion::ScriptModel model = completion::script_model(tree, tree.display_name());
  switch (shell) {
    case Shell::kBash:
      completion::write_bash_script(model, out);
      break;
    case Shell::kElvish:
      completion::write_elvish_script(model, out);
      break;
    case Shell::kFish:
      completion::write_fish_script(model, out);
      break;
    case Shell::kPowershell:
      completion::write_powershell_script(model, out);
      break;
    case Shell::kZsh:
      completion::write_zsh_script(model, out);
      break;
  }
  out.flush();
}

}  // namespace orvel::cli
