# Thin wrapper over CMake's presets (CMakePresets.json): `make run` builds and
# runs the test program, `make test` builds and runs every test.  PRESET
# chooses another build (`make test PRESET=asan`: asan, tsan, m32, release,
# coverage); each is also `cmake --workflow --preset NAME`.
PRESET ?= default
BUILD = $(if $(filter default,$(PRESET)),build,build-$(PRESET))
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
CTEST_ARGS ?=
CONFIGURE = cmake --preset $(PRESET) $(CMAKE_FLAGS)
# Runs the rest of the line with its output held back; only a failure shows it.
QUIET = sh -c 'out=$$("$$@" 2>&1) || { status=$$?; printf "%s\n" "$$out" >&2; exit $$status; }' quiet
# The 32-bit build needs g++-multilib, and qemu-user where the kernel cannot
# run 32-bit programs.
DEPS = tools/install-deps $(if $(filter m32,$(PRESET)),--m32) $(if $(filter coverage,$(PRESET)),gcovr)

.PHONY: all deps configure run test coverage bench bench-report clean

all: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

deps:
	@$(DEPS)

configure: deps
	$(CONFIGURE) >/dev/null

# Silent on success: the set-up and the build speak only when they fail, and
# the test program itself prints only its failure line.
run:
	@$(QUIET) $(DEPS)
	@$(QUIET) $(CONFIGURE)
	@$(QUIET) cmake --build --preset $(PRESET) -j $(JOBS) --target test_fixed_size
	@$(BUILD)/test/test_fixed_size

test: all
	ctest --preset $(PRESET) -j $(JOBS) $(CTEST_ARGS)

# Line and branch coverage of every subsystem of the README's layout table.
coverage:
	$(MAKE) test PRESET=coverage
	tools/ci/coverage-report build-coverage

bench:
	@bench/install-deps
	cmake --preset bench >/dev/null
	cmake --build build-bench -j $(JOBS)

# `make bench-report` runs the benchmarks pinned to one core, with
# repetitions, and draws docs/*.svg from their medians (bench/scripts/plot.py).  The
# repetitions of all benchmarks are interleaved at random, so that a burst of
# load from another guest hits a few repetitions of many rows, which the
# median discards, rather than every repetition of one row.
# parse_bench is run when it has been built; its release/ rows give
# docs/release.svg.
BENCH_CORE ?= 2
BENCH_REPS ?= 5
BENCH_RUN ?= build-bench/report
PYTHON3 ?= /usr/bin/python3
BENCH_JSON = --benchmark_repetitions=$(BENCH_REPS) --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out_format=json --benchmark_out=$(BENCH_RUN)

bench-report: bench
	@mkdir -p $(BENCH_RUN) docs
	taskset -c $(BENCH_CORE) build-bench/bench/number_bench --benchmark_min_time=0.1 $(BENCH_JSON)/number.json
	taskset -c $(BENCH_CORE) build-bench/bench/encode_bench --benchmark_filter=-_sorted \
	  --benchmark_min_time=0.2 $(BENCH_JSON)/encode.json
	rm -f $(BENCH_RUN)/parse.json
	if [ -x build-bench/bench/parse_bench ]; then taskset -c $(BENCH_CORE) \
	  build-bench/bench/parse_bench --benchmark_filter='^(parse|release)/' --benchmark_min_time=0.2 \
	  $(BENCH_JSON)/parse.json; fi
	taskset -c $(BENCH_CORE) build-bench/bench/memory_bench \
	  --benchmark_out_format=json --benchmark_out=$(BENCH_RUN)/memory.json
	taskset -c $(BENCH_CORE) build-bench/bench/loop_bench --reps $(BENCH_REPS) \
	  --out $(BENCH_RUN)/loop.json
	$(PYTHON3) bench/scripts/plot.py --out docs \
	  --note "pinned to core $(BENCH_CORE), medians of $(BENCH_REPS) repetitions" \
	  $(BENCH_RUN)/number.json $(BENCH_RUN)/encode.json $(BENCH_RUN)/parse.json \
	  $(BENCH_RUN)/memory.json $(BENCH_RUN)/loop.json

clean:
	rm -rf $(BUILD) build-*
