/*
 * Maps each error kind to the fixed name the interface reads, with an empty name for Other.
 */
#include "core/result.h"

namespace quorla {

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::StoreBusy: return "store-busy";
        case ErrorKind::StoreFull: return "store-full";
        case ErrorKind::Canceled: return "canceled";
        case ErrorKind::MeetingGone: return "meeting-gone";
        case ErrorKind::MicrophoneRefused: return "microphone-refused";
        case ErrorKind::SystemAudioRefused: return "system-audio-refused";
        case ErrorKind::NoMicrophone: return "no-microphone";
        case ErrorKind::AlreadyStopped: return "already-stopped";
        case ErrorKind::BadDownload: return "bad-download";
        case ErrorKind::Exiting: return "exiting";
        case ErrorKind::Other: break;
    }
    // Also covers a value outside the enumerators; with no default label, compilers can warn when
    // a new kind lacks a case.
    return {};
}

}  // namespace quorla
