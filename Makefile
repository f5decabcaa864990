# Entry points; each installs what is missing first (scripts/install-deps).
JOBS ?= $(shell nproc)
CMAKE_EXTRA ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps build test windows test-windows sanitize fuzz-build fuzz-smoke bench-build bench format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_EXTRA)
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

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

fuzz-build:
	@scripts/install-deps --fuzz
	cmake --preset fuzz $(CMAKE_EXTRA)
	cmake --build --preset fuzz -j $(JOBS)

fuzz-smoke: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-smoke

bench-build:
	@scripts/install-deps --bench
	cmake --preset bench $(CMAKE_EXTRA)
	cmake --build --preset bench -j $(JOBS)

bench: bench-build
	@for b in build-bench/bench/*; do \
	  if [ -x "$$b" ] && [ -f "$$b" ]; then echo "== $$b"; "$$b" || exit 1; fi; \
	done

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-windows build-sanitize build-fuzz build-bench
