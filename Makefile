# The two commands: `make test` and `make run`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: test run build configure setup bench fuzz clean

setup:
	@scripts/setup-deps

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run $(BUILD_DIR)

bench: setup
	@cmake --preset release >/dev/null && cmake --build build/release -j $(JOBS)
	@scripts/bench

# libFuzzer targets under clang for FUZZ_SECONDS each (scripts/fuzz).
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

clean:
	rm -rf build
