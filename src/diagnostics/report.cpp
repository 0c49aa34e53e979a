/*
 * Builds the JSON of a native report, used both inside the queued body and in the text hashed for
 * a hang's fingerprint.
 */
#include "diagnostics/report.h"

namespace quorla::diagnostics {

Json native_report_json(const NativeReport& report) {
    Json out = Json::object();
    out["signal"] = report.signal;
    out["exception"] = report.exception;
    if (report.frames) {
        Json frames = Json::object();
        frames["image"] = report.frames->image;
        frames["offsets"] = Json::array();
        for (std::uint32_t offset : report.frames->offsets) frames["offsets"].push_back(offset);
        out["frames"] = std::move(frames);
    }
    return out;
}

}  // namespace quorla::diagnostics
