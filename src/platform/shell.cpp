#include "platform/shell.h"

#include <utility>

namespace quorla::platform {

Reply::Reply(Sender sender) : m_sender(std::move(sender)) {}

Reply::~Reply() {
    // A body that forgot to answer must not leave the page waiting.
    send(fail("The request ended without an answer"));
}

void Reply::send(Result<Json> answer) {
    if (m_sent.exchange(true)) return;
    if (m_sender) m_sender(std::move(answer));
}

}  // namespace quorla::platform
