#pragma once
// Hang diagnostics collected about this application (by the system where it has such a service,
// by a watchdog of our own on the Linux desktop), delivered in payloads to one subscriber. Each
// hang is the JSON of its sampled call-stack tree.
//
// Thread contract: `subscribe` and `unsubscribe` are called on the main thread only; payloads
// arrive on a thread of the source's own choosing, only while subscribed.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorla::platform {

struct HangPayload {
    double begin_seconds = 0;        // start of the covered period, seconds since 1970
    double end_seconds = 0;          // its end
    std::vector<std::string> hangs;  // each hang's call-stack tree as JSON bytes
};

class HangSource {
public:
    using Deliver = std::function<void(const std::vector<HangPayload>&)>;

    HangSource() = default;
    HangSource(const HangSource&) = delete;
    HangSource& operator=(const HangSource&) = delete;
    virtual ~HangSource() = default;

    virtual void subscribe(Deliver deliver) = 0;
    virtual void unsubscribe() = 0;
};

}  // namespace quorla::platform
