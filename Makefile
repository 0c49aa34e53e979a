# `make run` and `make test` each do all set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build programs run install-desktop-entry test asan-test bench test-assistant-clis format clean

all: build

setup:
	bash scripts/setup

build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the programs `run` starts, and what they need: no test or benchmark is built. A tree
# configured already is not configured again (its build runs CMake itself when a CMake file
# changed), unless CMAKE_ARGS asks for something; ninja is called directly. On a built tree
# this keeps `make run` within a few tenths of a second of starting the program.
programs:
	bash scripts/setup --programs
	if [ ! -f $(BUILD_DIR)/build.ninja ] || [ -n "$(CMAKE_ARGS)" ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS); fi
	ninja -C $(BUILD_DIR) -j $(JOBS) quorla_programs

run: programs
	./$(BUILD_DIR)/quorla

# The desktop entry and icon for the current user, starting the program in $(BUILD_DIR).
install-desktop-entry: programs
	bash scripts/install_desktop_entry $(BUILD_DIR)

test: build
	bash scripts/run_tests $(BUILD_DIR) $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test: setup
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORLA_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	bash scripts/run_tests $(ASAN_DIR) $(JOBS)

# Every benchmark, after preparing what they need; fails naming any benchmark that gave an error
# instead of its figures.
bench: build
	bash scripts/run_benches $(BUILD_DIR)

# The real assistant tools (about 700 MB from npm), signed out, against the runtime. Not part
# of `test`.
test-assistant-clis: build
	bash scripts/test_assistant_clis $(BUILD_DIR)

# Formats the C++ sources by .clang-format; make test fails on a line this would change.
format:
	bash scripts/format

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
