/*
 * Supplies a hang source whose subscribe drops the callback it is given, so both calls are no-ops
 * in any order.
 */
#include "platform/linux/no_hang_source.h"

namespace quorla::platform {

namespace {

class NoHangSource final : public HangSource {
public:
    void subscribe(Deliver) override {}
    void unsubscribe() override {}
};

}  // namespace

std::shared_ptr<HangSource> make_no_hang_source() { return std::make_shared<NoHangSource>(); }

}  // namespace quorla::platform
