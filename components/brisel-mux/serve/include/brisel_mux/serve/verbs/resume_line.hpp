// The lines typed into a pane's shell to resume its agent: the resume
// command spelled for the shell that will read it, and the line that moves
// that shell into the agent's folder first.
//
// Every word comes from an agent's reports and is hostile input: a line is
// built only when the shell will read back exactly the words it was built
// from, and refused otherwise. Nothing here touches a pane.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/serve/control/plane.hpp"

namespace brisel_mux::serve::verbs::resume_line {

// How a shell reads quoted words.
enum class Family { Posix, Fish, Pwsh, Other };

// By the base name of the program (a login shell's leading "-" dropped);
// none is `Other`.
Family family_of(const std::optional<std::string>& program);

// Whether the text holds a C0 or C1 control character or DEL.
bool has_control(std::string_view text);

// The resume command `argv` as one line for `family`, or "failed" with the
// reason. `pane` and `program` only fill the refusal's text.
base::Result<std::string, control::Failure> command(Family family,
                                                    const std::vector<std::string>& argv,
                                                    std::string_view pane,
                                                    const std::optional<std::string>& program);

// A line that enters `folder` and, only when that worked, runs `line`; none
// when the family has no such line or the folder cannot be spelled in it.
std::optional<std::string> change_dir(Family family, std::string_view folder,
                                      std::string_view line);

}  // namespace brisel_mux::serve::verbs::resume_line
