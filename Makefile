# The front door.  make: build; make check: build and run every test;
# make check-sanitize: the same under AddressSanitizer and UBSan;
# make demo: a short tour of every component; make bench: the benchmarks;
# make install: install (honours DESTDIR and PREFIX), make uninstall: remove
# it again; make fuzz: libFuzzer
# builds of the fuzz targets.  Each target first asks for the Debian
# packages of its own purposes in packages.txt (tools/need-packages).

PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

SAN_BUILD = $(BUILD)-sanitize
FUZZ_BUILD = $(BUILD)-fuzz
PKG_BUILD = $(BUILD)-package

# Configures build folder $(1), or configures it again with its settings
# kept, so that a folder made before a purpose's packages came finds the
# tools they brought.
configure = if test -f $(1)/CMakeCache.txt; then cmake -S . -B $(1) >/dev/null; \
  else cmake -S . -B $(1) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS); fi
# ctest, then every skipped test with its reason; the status is ctest's.
run_ctest = cd $(1) && ctest -j $(JOBS) --timeout 600 --output-on-failure \
  -O ctest-summary.log $(2); status=$$?; $(CURDIR)/tools/skip-summary .; \
  exit $$status

.PHONY: all packages configure check check-sanitize demo bench install uninstall fuzz package check-package check-reproducible check-system clean

all: packages $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

packages:
	@tools/need-packages build

$(BUILD)/CMakeCache.txt: | packages
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

check:
	@tools/need-packages build check
	@$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)
	@$(call run_ctest,$(BUILD),-LE bench)

check-sanitize:
	@tools/need-packages build check
	cmake -S . -B $(SAN_BUILD) -DHOUSE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(call run_ctest,$(SAN_BUILD),-LE bench)

# The tour shows the components, not the compiler: the build's output is
# shown only when it fails.
demo:
	@tools/need-packages build demo
	@mkdir -p $(BUILD)
	@{ $(call configure,$(BUILD)) && cmake --build $(BUILD) -j $(JOBS); } >$(BUILD)/demo-build.log 2>&1 || \
	  { cat $(BUILD)/demo-build.log; exit 1; }
	@BUILD=$(abspath $(BUILD)) tools/demo

bench:
	@tools/need-packages build check bench
	@$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -V -L bench

fuzz:
	@tools/need-packages build fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DHOUSE_FUZZ=ON \
	  -DHOUSE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@echo "fuzz targets are in $(FUZZ_BUILD); README.md, Fuzzing, says how to run one"

install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last `make install` from this build put in place.
uninstall:
	DESTDIR=$(DESTDIR) tools/uninstall $(BUILD)/install_manifest.txt

# The Debian package is built for /usr, in a build folder of its own.
package:
	@tools/need-packages build package
	cmake -S . -B $(PKG_BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DHOUSE_PACKAGE=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(PKG_BUILD) -j $(JOBS)
	rm -f $(PKG_BUILD)/package/*.deb $(PKG_BUILD)/package/*.ddeb
	cd $(PKG_BUILD) && cpack -G DEB
	packaging/repack $(PKG_BUILD)/package/*.deb $(PKG_BUILD)/package/*.ddeb
	@ls $(PKG_BUILD)/package/*.deb $(PKG_BUILD)/package/*.ddeb

# Installs the package into a fresh root and runs each program from there.
check-package: package
	packaging/check-package $(PKG_BUILD)/package/quellar-tools_*.deb \
	  $(PKG_BUILD)/package/quellar-tools-dbgsym_*.ddeb

# Builds the package twice from clones of this commit, in two folders, at two
# times, under two umasks, and wants the same bytes; names what differs.
check-reproducible:
	@tools/need-packages build package
	JOBS=$(JOBS) packaging/check-reproducible

# Boots a Debian 12 and then a Debian 13 container with systemd, installs
# the package in each with apt and checks the services under systemd, with
# a real login (needs root; each container's root is made once and cached).
check-system: package
	packaging/check-system $(PKG_BUILD)/package/quellar-tools_*.deb \
	  $(PKG_BUILD)/packaging/system_testutil

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(PKG_BUILD)
