// A reason set inside a longer message ends with one closing mark, whatever the library that
// gave it put at its end.

#include "core/sentence.h"

#include <gtest/gtest.h>

namespace quorla {
namespace {

TEST(Sentence, AReasonEndsWithOneClosingMark) {
    struct Case {
        const char* reason;
        const char* sentence;
    };
    for (const auto& [reason, sentence] : {
             Case{"Unexpected speaker segmentation model output", "Unexpected speaker segmentation model output."},
             Case{"Load model from /m/seg.onnx failed: Protobuf parsing failed.",
                  "Load model from /m/seg.onnx failed: Protobuf parsing failed."},
             Case{"Is the server running?", "Is the server running?"},
             Case{"Try again!", "Try again!"},
             Case{"Waiting for the sound server…", "Waiting for the sound server…"},
             Case{"version 1.2", "version 1.2."},
             Case{"", ""},
         }) {
        EXPECT_EQ(as_sentence(reason), sentence) << reason;
    }
}

}  // namespace
}  // namespace quorla
