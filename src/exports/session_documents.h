#pragma once
// The Markdown and plain-text documents of one stored meeting, as the export commands answer
// them: the meeting and its transcript, then its summary when it has one (in Markdown also the
// passages the summary cites from earlier transcript versions), cleaned as every text export
// is (export_text.h).

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::data {
class Repository;
}

namespace quorla::exports {

Result<std::string> session_markdown(data::Repository& store, std::string_view session_id);
Result<std::string> session_txt(data::Repository& store, std::string_view session_id);

}  // namespace quorla::exports
