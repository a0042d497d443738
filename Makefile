# The two commands: `make test` and `make run`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: test run build configure setup bench clean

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
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
