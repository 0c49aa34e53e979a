#pragma once
// The mailto: link that hands an email draft to the user's mail application: the address as
// the URL parser writes it, then the subject and the citation-free body as a form-encoded
// query in which a space is always "%20".

#include <cstddef>
#include <string>

#include "core/result.h"
#include "data/outcome_records.h"

namespace quorla::outcomes {

// Longest link handed over; longer drafts are refused rather than cut.
inline constexpr std::size_t kMaxMailtoOctets = 8000;

// The link of an email draft, or the sentence that says why it cannot be made.
Result<std::string> mailto(const data::OutcomeDraft& draft);

}  // namespace quorla::outcomes
