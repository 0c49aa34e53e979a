// The generated test models that the desktop tests' build of the program takes as the
// published files (see src/desktop_main.cpp).
#include "models/model_sources.h"
#include "support/fixture_model.h"

namespace quorla::testing {

void expect_fixture_models(models::ModelSources& sources) { expect_tiny_fixture(sources); }

}  // namespace quorla::testing
