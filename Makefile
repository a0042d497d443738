# The two commands: `make test` and `make run`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: test test-under-load run build configure setup bench fuzz clean

setup:
	@scripts/setup-deps

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The suite beside LOAD_BUSY spinning processes (default one per core, or one per
# pinned core), as on a busy machine; LOAD_CPUS=0,1 pins suite and load to those cores. The load is
# stopped by its process ids when the suite ends, or after LOAD_SECONDS.
LOAD_BUSY ?=
LOAD_CPUS ?=
LOAD_SECONDS ?= 5400
test-under-load: build
	@tools/load/under_load.py $(if $(LOAD_BUSY),--busy $(LOAD_BUSY)) --seconds $(LOAD_SECONDS) $(if $(LOAD_CPUS),--cpus $(LOAD_CPUS)) \
	  -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The program as users get it: the optimised build, whatever PRESET the tests use.
run: setup
	@cmake --preset release >/dev/null && cmake --build build/release -j $(JOBS) --target program
	@scripts/run build/release

bench: setup
	@cmake --preset release >/dev/null && cmake --build build/release -j $(JOBS)
	@scripts/bench

# libFuzzer targets under clang for FUZZ_SECONDS each (scripts/fuzz).
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

clean:
	rm -rf build
