#pragma once
// The call-stack tree of one hang, from the stack samples taken while it lasted, as JSON in the
// form hang diagnostics are read in: one call stack attributed to the hung thread, whose root
// frames are the innermost frames of the samples and whose `subFrames` lead to the callers.
// Samples that share their innermost frames share those nodes (`sampleCount` counts them).

#include <span>
#include <string>
#include <vector>

#include "platform/code_images.h"
#include "platform/linux/stack_sampler.h"

namespace quorla::platform {

// Frames in the program itself are named "quorla" with the program's build id; frames in
// other images by their file name and build id, each with its offset from the image's base.
// `images` lists the program first (loaded_images()).
std::string hang_call_stacks_json(std::span<const StackSample> samples, const std::vector<CodeImage>& images);

}  // namespace quorla::platform
