/*
 * Turns a sample format into its fixed text, a view of a literal that stays valid for the whole
 * run.
 */
#include "platform/audio_host.h"

namespace quorla::platform {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8: return "U8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

}  // namespace quorla::platform
