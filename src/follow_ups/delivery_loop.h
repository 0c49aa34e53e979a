#pragma once
// The background task that runs a delivery pass on every tick of a periodic timer: the first
// tick at once, then on whole periods from the start, skipping the ticks a long pass missed.
// The timer lives on the runtime's executor; each pass runs through `run_blocking`, and the
// next tick is armed only after a pass ended, so passes never overlap. Nothing stops the loop
// but the runtime's own shutdown.

#include <chrono>
#include <functional>

#include <asio/any_io_executor.hpp>

#include "core/http_client.h"
#include "core/result.h"
#include "follow_ups/relay_client.h"

namespace quorla::follow_ups {

struct LoopOptions {
    std::chrono::milliseconds period{3'000};
    ClientOptions client;
};

using RunBlocking = std::function<void(std::function<void()>)>;
// One pass with the loop's client; its error is the store's.
using Pass = std::function<Status(const HttpClient& relay)>;

// Builds the relay client once and starts the timer. When the client cannot be built, logs one
// WARN line and delivers nothing for the rest of the run.
void start_loop(asio::any_io_executor executor, RunBlocking run_blocking, Pass pass, const LoopOptions& options);

}  // namespace quorla::follow_ups
