#pragma once
// Help for one command, the closest command to a mistyped word, and the line that
// refuses arguments the options left over.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::commands {

// The command words a user can type, in the usage text's order, and "help".
const std::vector<std::string>& publicCommands();

// The lines of one command: what it does, how to write it and the flags it reads
// (their lines as the usage text gives them). nullopt for a word that is no command.
std::optional<std::string> commandHelp(std::string_view command);

// The command a mistyped word most likely meant: the same word in another case, a
// unique start of a command (three letters or more), or one at most two edits away.
// nullopt when nothing is close.
std::optional<std::string> closestCommand(std::string_view word);

// The line that refuses the argument `extra` left after the options of `command`
// (implicit: no command word was given, the arguments began with an option). argv are
// the arguments after the program path, used to show how to write the command line.
std::string leftoverArgumentLine(std::string_view command, bool implicit, const std::vector<std::string>& args,
                                 std::size_t extra);

}  // namespace zelko::commands
