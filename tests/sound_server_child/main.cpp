// quorla_sound_server_child: a test-only program that asks the sound server what recording and
// meeting detection ask it first, and prints one line per answer:
//   microphone: <device name> | none | <error>
//   system audio: <output name> | <error>
//   playing or recording: <number of streams> | unknown
//
// usage: quorla_sound_server_child
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/linux/pulse_app_audio_probe.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_system_audio_source.h"

int main() {
    using namespace quorla::platform;

    const auto microphone = make_pulse_audio_host()->default_input_device();
    std::string line = !microphone   ? std::string(microphone.error())
                       : *microphone ? (*microphone)->name().value_or("?")
                                     : "none";
    std::printf("microphone: %s\n", line.c_str());

    const auto outputs = make_pulse_system_audio_source()->shareable_content();
    line = !outputs ? std::string(outputs.error()) : outputs->empty() ? "none" : outputs->front().name;
    std::printf("system audio: %s\n", line.c_str());

    const auto streams = make_pulse_app_audio_probe(std::chrono::seconds(5))->streams();
    line = streams ? std::to_string(streams->size()) : "unknown";
    std::printf("playing or recording: %s\n", line.c_str());
    return 0;
}
