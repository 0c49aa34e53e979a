# AddressSanitizer and UndefinedBehaviorSanitizer over our code, and how much slower they make
# a run: every test's guard against a hang grows by QUORLA_SANITIZER_SLOWDOWN, in the suites
# (tests/support/sanitizer.h) and the browser tests alike. The runs' suppressions of what
# third-party libraries do on their own are in tests/sanitizers/ (given by scripts/run_tests).
option(QUORLA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORLA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(QUORLA_SANITIZER_SLOWDOWN 6)
else()
  set(QUORLA_SANITIZER_SLOWDOWN 1)
endif()
