# Thin wrapper over CMake: `make run` builds and runs the test program,
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
CTEST_ARGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
# Runs the rest of the line with its output held back; only a failure shows it.
QUIET = sh -c 'out=$$("$$@" 2>&1) || { status=$$?; printf "%s\n" "$$out" >&2; exit $$status; }' quiet

.PHONY: all deps configure run test bench bench-report clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@tools/install-deps

configure: deps
	$(CONFIGURE) >/dev/null

# Silent on success: the set-up and the build speak only when they fail, and
# the test program itself prints only its failure line.
run:
	@$(QUIET) tools/install-deps
	@$(QUIET) $(CONFIGURE)
	@$(QUIET) cmake --build $(BUILD) -j $(JOBS) --target test_fixed_size
	@$(BUILD)/test/test_fixed_size

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench:
	@bench/install-deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORDERLY_BUILD_BENCH=ON >/dev/null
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
	$(PYTHON3) bench/scripts/plot.py --out docs \
	  --note "pinned to core $(BENCH_CORE), medians of $(BENCH_REPS) repetitions" \
	  $(BENCH_RUN)/number.json $(BENCH_RUN)/encode.json $(BENCH_RUN)/parse.json \
	  $(BENCH_RUN)/memory.json

clean:
	rm -rf $(BUILD) build-*
