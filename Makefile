# Entry points; each installs what is missing first (scripts/install-deps).
JOBS ?= $(shell nproc)
CMAKE_EXTRA ?=

.PHONY: all deps build test sanitize format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_EXTRA)
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

sanitize: deps
	cmake --preset sanitize $(CMAKE_EXTRA)
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-sanitize build-fuzz build-bench
