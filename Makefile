# The two commands of the README: `make demo` and `make test`. Each does its own set-up.
JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE   ?= cmake

.PHONY: all deps demo test test-asan test-tsan test-clang soak bench bench-sequence bench-scan fuzz format format-check lint clean

# The library, the CLI, the simulator and the examples, optimised; no test programs.
all: deps
	$(CMAKE) -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVEN_BUILD_TESTS=OFF
	$(CMAKE) --build $(BUILD)/release -j $(JOBS)

deps:
	@tools/ensure-deps.sh

demo: all
	tools/demo.sh $(BUILD)/release

# ASan+UBSan build runs every suite; the TSan build runs the concurrency suites; a clang build
# (warnings as errors) of the libraries, programs and libFuzzer targets runs each fuzzer briefly.
test: test-asan test-tsan test-clang

# One ctest slot more than JOBS: the lint test holds one from the start at a lower priority.
CTEST_JOBS ?= $(shell echo $$(($(JOBS) + 1)))
test-asan: deps
	$(CMAKE) -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DQUVEN_SANITIZE=asan
	$(CMAKE) --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(CTEST_JOBS)

test-tsan: deps
	$(CMAKE) -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVEN_SANITIZE=tsan
	$(CMAKE) --build $(BUILD)/tsan -j $(JOBS) --target tsan-tests
	cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS) -L tsan

# Shares $(BUILD)/fuzz with `make fuzz`; a clang-only warning or any fuzz finding fails it.
TEST_FUZZ_SECONDS ?= 10
test-clang: deps
	FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) FUZZ_BUILD_JOBS=$(JOBS) \
	  FUZZ_ALSO_BUILD=products tests/fuzz/run.sh $(BUILD)/fuzz

# The chaos soak of `make test` on its own and for longer: SOAK_SECONDS per run (a fixed seed,
# then a random one), or one given SOAK_SEED.
SOAK_SECONDS ?= 600
soak: deps
	$(CMAKE) -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DQUVEN_SANITIZE=asan
	$(CMAKE) --build $(BUILD)/asan -j $(JOBS) --target soak_test quven-sim
	QUVEN_SIM=$(BUILD)/asan/sim/quven-sim QUVEN_SOAK_SECONDS=$(SOAK_SECONDS) \
	  $(if $(SOAK_SEED),QUVEN_SOAK_SEED=$(SOAK_SEED)) $(BUILD)/asan/tests/soak/soak_test

# GCC 12 at -O3 reports string copies it cannot see through as overlapping or uninitialised
# (false positives that -O2 builds do not show): left as warnings in this build only.
BENCH_CXXFLAGS ?= -Wno-error=restrict -Wno-error=maybe-uninitialized
bench: deps
	$(CMAKE) -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DQUVEN_BUILD_BENCH=ON -DQUVEN_BUILD_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$(BENCH_CXXFLAGS)"
	$(CMAKE) --build $(BUILD)/bench -j $(JOBS)
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD)/bench; fi

# `quven run` over a 10-minute profile against quven-sim; writes its section of the report.
bench-sequence: all
	bench/sequence_timing.py $(BUILD)/release --write docs/performance.md

# A full serial scan and the bus's throughput against quven-sim; writes its section of the report.
bench-scan: all
	bench/scan_bench.py $(BUILD)/release --write docs/performance.md

fuzz: deps
	@if [ -x tests/fuzz/run.sh ]; then tests/fuzz/run.sh $(BUILD)/fuzz; else echo "no fuzz targets yet"; fi

format:
	git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | xargs clang-format -i

# clang-format, clang-tidy and cppcheck over the sources, on the ASan build's compile database.
lint: deps
	$(CMAKE) -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DQUVEN_SANITIZE=asan
	tools/lint.sh $(BUILD)/asan

format-check:
	git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD)
