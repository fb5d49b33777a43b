# The two commands a new user needs: `make run` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench asan-test fuzz fresh-test clean
.PHONY: package package-test

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/kvst

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@set -e; for b in $(BUILD)/bench/*; do \
	  if [ -x "$$b" ] && [ -f "$$b" ]; then echo "== $$(basename $$b)"; QT_QPA_PLATFORM=offscreen "$$b"; fi; \
	done

# The core again, with AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test: deps
	@cmake -S . -B build-asan -DKVST_SANITIZE=ON -DKVST_GUI=OFF -DKVST_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS) -L core

# libFuzzer binaries (clang).
fuzz: deps
	@CXX=clang++ cmake -S . -B build-fuzz -DKVST_FUZZ=ON -DKVST_GUI=OFF -DKVST_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

# `make test` in a minimal Debian 12 root from a clean clone, as a new user
# would run it (root needed, several minutes; not part of CI).
fresh-test:
	@./tools/fresh-test.sh

# The Debian package (kvst_<version>_<arch>.deb in $(PACKAGE_BUILD)/), from a
# Release build of the tool and its command-line programs.
# Compiled and linked with Debian's hardening flags (all of them: fortified
# functions, stack protector, full RELRO with immediate binding; gcc makes PIE).
PACKAGE_BUILD ?= build-package
# No -g: the package's binaries are stripped, so debug information would only
# cost build time.
DPKG_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g \
  dpkg-buildflags --get
package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DKVST_BENCH=OFF \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
	  -DCMAKE_CXX_FLAGS="$$($(DPKG_FLAGS) CPPFLAGS) $$($(DPKG_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DPKG_FLAGS) LDFLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$$($(DPKG_FLAGS) LDFLAGS)" >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target kvst kvst-sim kvst-replay kvst-records kvst-monitor kvst-test kvst_python man debian-changelog
	@cd $(PACKAGE_BUILD) && cpack -G DEB

# That package installed into a fresh Debian 12 root and started there; needs
# root and takes minutes, so it is not part of `make test`.
package-test: package
	@./tools/package-test.sh $(PACKAGE_BUILD)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
	rm -rf $(PACKAGE_BUILD)
