# Thin wrapper over CMake:
#   make          builds build/plebisco and build/plebisco-host (needs only a compiler and cmake)
#   make run      installs what the build needs, builds, starts a local session with its data in run/
#   make test     installs the test libraries, builds with the tests and runs every one (ctest)
#   make bench    installs the benchmark library, runs the benchmarks (docs/PERFORMANCE.md)
#   make install  installs under PREFIX (default /usr/local); DESTDIR is honoured
#   make deb      builds the Debian package in build-deb/ and checks it with lintian
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all test run deps deps-test deps-bench deps-deb clean bench install deb

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The first configuration; later ones are CMake's own (or the targets below, which say what
# they need). Tests and benchmarks are configured when their libraries are found.
$(BUILD)/CMakeCache.txt:
	@command -v cmake >/dev/null && command -v c++ >/dev/null || tools/install-deps build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  $(CMAKE_FLAGS)

deps:
	tools/install-deps build
deps-test:
	tools/install-deps test
deps-bench:
	tools/install-deps bench
deps-deb:
	tools/install-deps deb

test: deps-test $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DPLEBISCO_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: deps all
	tools/run-local

bench: deps-bench $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DPLEBISCO_TESTS=ON -DPLEBISCO_BENCH=ON $(CMAKE_FLAGS)
	BUILD=$(BUILD) tools/run-bench

# The prefix is compiled in (the door's fallback background screen), so it is configured here.
install: $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target plebisco plebisco_host
	DESTDIR=$(if $(DESTDIR),$(abspath $(DESTDIR))) cmake --install $(BUILD)

# The package is built from a copy of the tree in $(DEB_BUILD), so that dpkg-buildpackage's
# files (which it writes beside the tree) stay there too.
DEB_BUILD ?= build-deb
deb: deps-deb
	rm -rf $(DEB_BUILD) && mkdir -p $(DEB_BUILD)/plebisco
	tar -c --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./run . \
	  | tar -x -C $(DEB_BUILD)/plebisco
	cd $(DEB_BUILD)/plebisco && dpkg-buildpackage -us -uc -b
	cd $(DEB_BUILD) && lintian --fail-on error --info plebisco_*.changes
	@echo "make deb: $$(ls $(DEB_BUILD)/*.deb)"

clean:
	rm -rf $(BUILD)
