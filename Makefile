# Entry points; each installs what is missing first (scripts/install-deps).
JOBS ?= $(shell nproc)
CMAKE_EXTRA ?=
FUZZ_SECONDS ?= 60
# Empty: each fuzz target runs its own count (scripts/fuzz-smoke); a number: every target runs that many.
FUZZ_RUNS ?=
SESSIONS ?= 20000
SEED ?= 100001

.PHONY: all deps build demo test explore windows test-windows sanitize memcheck fuzz-build fuzz-smoke fuzz-explore bench-build bench bench-windows format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_EXTRA)
	cmake --build --preset default -j $(JOBS)

# One whole matchmaking session of the product library in the simulated host, its transcript printed as
# it happens; only the library and kua-host are built. The scenario's expectations make it fail loudly.
demo: deps
	cmake --preset default $(CMAKE_EXTRA)
	cmake --build --preset default -j $(JOBS) --target dnx-be-kua-matchmaking kua-host
	build/host/kua-host build/dnx-be-kua-matchmaking.so scenarios/demo.scenario

test: build
	ctest --preset default -j $(JOBS)

# The explorer over every scenario and the random sessions of make test, then SESSIONS more random sessions
# from SEED on (beyond the seeds that make test runs).
explore: build
	ctest --preset default -j $(JOBS) -R '^kua_host\.(explore|random)\.'
	build/host/kua-host random build/dnx-be-kua-matchmaking.so --seed $(SEED) --sessions $(SESSIONS) \
	  --allow host/explore.allow

# The Windows DLL and everything else, cross-built for i686 Windows; the tests run under Wine.
windows:
	@scripts/install-deps --windows
	JOBS=$(JOBS) scripts/build-windows-deps build-windows/deps
	cmake --preset windows $(CMAKE_EXTRA)
	cmake --build --preset windows -j $(JOBS)

test-windows: windows
	scripts/wine-ctest build-windows --preset windows -j $(JOBS)

sanitize: deps
	cmake --preset sanitize $(CMAKE_EXTRA)
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The default build's suite under valgrind memcheck (scripts/memcheck).
memcheck: build
	@scripts/install-deps --memcheck
	JOBS=$(JOBS) scripts/memcheck

fuzz-build:
	@scripts/install-deps --fuzz
	cmake --preset fuzz $(CMAKE_EXTRA)
	cmake --build --preset fuzz -j $(JOBS)

# Reproducible: fixed seeds and fixed input counts per target (CI). fuzz-explore: random, FUZZ_SECONDS each;
# scripts/fuzz-merge then adds what it found to fuzz/corpus.
fuzz-smoke: fuzz-build
	FUZZ_RUNS=$(FUZZ_RUNS) scripts/fuzz-smoke

fuzz-explore: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-smoke --explore

bench-build:
	@scripts/install-deps --bench
	cmake --preset bench $(CMAKE_EXTRA)
	cmake --build --preset bench -j $(JOBS)

bench: bench-build
	@for b in build-bench/bench/*; do \
	  if [ -x "$$b" ] && [ -f "$$b" ]; then echo "== $$b"; "$$b" || exit 1; fi; \
	done

# The same benchmarks cross-built for Windows and run under Wine (the Windows libraries' code, timed by the
# performance counter; no yaml-cpp there). Wine adds its own costs to heap and system calls: ratios, not
# times, are what carry over.
bench-windows:
	@scripts/install-deps --windows --bench
	JOBS=$(JOBS) scripts/build-windows-deps build-windows/deps
	cmake --preset windows-bench $(CMAKE_EXTRA)
	cmake --build --preset windows-bench -j $(JOBS)
	@for b in build-windows-bench/bench/*.exe; do \
	  echo "== $$b"; scripts/wine-run "$(CURDIR)/build-windows-bench/wineprefix" "$$b" $(BENCH_ARGS) || exit 1; \
	done

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-windows build-sanitize build-fuzz build-bench build-windows-bench
