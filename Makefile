# Thin wrapper over CMake: `make run` builds and runs the test program,
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
CTEST_ARGS ?=

.PHONY: all deps configure run test bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@tools/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target test_fixed_size
	$(BUILD)/test/test_fixed_size

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench:
	@bench/install-deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORDERLY_BUILD_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD) build-*
