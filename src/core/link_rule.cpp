/*
 * Judges from two stat results whether a symbolic link may be followed, and words the refusal when
 * it may not.
 */
#include "core/link_rule.h"

#include <unistd.h>

namespace quorla {

std::string why_link_not_followed(const struct stat& link, const struct stat& folder) {
    const uid_t user = ::geteuid();
    if (link.st_uid == user || link.st_uid == 0) return {};
    const bool owner_is_other = folder.st_uid != user && folder.st_uid != 0 && (folder.st_mode & S_IWUSR);
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) || owner_is_other) return "in a folder other accounts can write to";
    // Reached only when the folder's write bits passed: mode 1777 already got the phrase above,
    // 1755 gets this one.
    if (folder.st_mode & S_ISVTX) return "in a shared (sticky) folder";
    return {};
}

std::string link_refusal(std::string_view link, std::string_view target, std::string_view why) {
    return std::string(link) + " is a link to " + std::string(target) + " " + std::string(why) +
           ", so it was not followed and nothing was written.";
}

}  // namespace quorla
