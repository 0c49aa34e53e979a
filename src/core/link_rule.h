#pragma once
// When a symbolic link met on the way to a file the program replaces may be followed. Anyone who
// may write into a folder may plant a link there under the name the user is about to save to;
// following it would replace whatever file it names. So, as the kernel's protected-symlinks rule
// has it, a link is followed when the user (or the administrator) made it, or when its folder is
// writable by nobody else and not sticky.

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace quorla {

// Empty when the link (`link`: its own lstat) in the folder `folder` (its stat) may be followed;
// otherwise where it lies, as a phrase ("in a folder other accounts can write to").
std::string why_link_not_followed(const struct stat& link, const struct stat& folder);

// The sentence that refuses such a link: "{link} is a link to {target} {why}, so it was not
// followed and nothing was written."
std::string link_refusal(std::string_view link, std::string_view target, std::string_view why);

}  // namespace quorla
