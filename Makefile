# Thin wrapper over CMake: `make` builds build/plebisco, `make test` builds and runs every test,
# `make run` starts a local session with its data files in run/.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all test run deps clean bench

all: $(BUILD)/build.ninja-or-make
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja-or-make:
	@command -v cmake >/dev/null || $(MAKE) deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	@touch $@

deps:
	tools/install-deps

test: deps all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: all
	tools/run-local

bench: all
	tools/run-bench

clean:
	rm -rf $(BUILD)
