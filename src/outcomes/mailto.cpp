#include "outcomes/mailto.h"

#include <algorithm>
#include <string_view>

#include "core/form_urlencoded.h"
#include "core/url.h"
#include "core/utf8.h"
#include "data/outcome_text.h"

namespace quorla::outcomes {

namespace {

// One plain address: one "@" with text on both sides, no white space, and none of the
// characters that would start a query, a fragment or a second address. Nor a "%": mail
// applications decode the link, so "a%2Cb@x" would reach them as two addresses (and "%40" as
// a second "@"). Recipients also come from assistants, so this is checked, not trusted.
bool is_single_address(std::string_view address) {
    if (std::count(address.begin(), address.end(), '@') != 1) return false;
    if (address.front() == '@' || address.back() == '@') return false;
    if (address.find_first_of("?&#,;<>%") != std::string_view::npos) return false;
    // A control character (ESC, DEL, C1) makes a link that mail applications drop or mangle.
    for (std::size_t i = 0; i < address.size();) {
        const char32_t c = utf8::next_code_point(address, i);
        if (utf8::is_white_space(c) || utf8::is_control(c)) return false;
    }
    return true;
}

}  // namespace

Result<std::string> mailto(const data::OutcomeDraft& draft) {
    const std::string_view address = utf8::trim(draft.recipient);
    if (draft.channel != "email" || !is_single_address(address))
        return fail("Enter one email address before opening a draft.");
    TRY(data::workspace::validate_outcome("email", draft.subject, draft.body, draft.due_date));

    const auto url = parse_url("mailto:" + std::string(address));
    // The parser gives no reason; only an address that reads as "//user@host" with a bad host
    // gets here.
    if (!url) return fail("invalid URL");

    const std::string body = data::workspace::clean_outcome_body("email", draft.body);
    const FormPair pairs[] = {{"subject", draft.subject}, {"body", body}};
    std::string link = url->text() + "?";
    // A literal "+" is already "%2B", so every "+" left stands for a space; mail applications
    // do not all read "+" as one.
    for (char c : form_urlencoded(pairs)) {
        if (c == '+') link += "%20";
        else link.push_back(c);
    }
    if (link.size() > kMaxMailtoOctets)
        return fail("This draft is too long for an email link. Copy its text into your mail client instead.");
    return link;
}

}  // namespace quorla::outcomes
