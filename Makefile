# Makefile --
#
#	make test: installs what is missing, builds Tcl 9.0 from Debian's
#	next release once (scripts/build-tcl), builds the extension and the
#	stand-in for Tcl 8.6 and Tcl 9 in one tree and for Tcl 8.6 with
#	AddressSanitizer and UBSan in another, checks the formatting, runs
#	the suite as a matrix (Tcl 8.6, Tcl 9.0 and Tcl 8.6 sanitized, each
#	against both server families) and checks that it left nothing in
#	TMPDIR.
#	make test-tcl-matrix: the same plus Tcl 8.6.16 (also built once).
#	make test-long: the test files labelled long, left out of make test.
#	make demo: installs what is missing, builds, and runs the demo.
#	make fuzz: builds the fuzz targets with clang and runs each for
#	FUZZ_SECONDS (default 600), reporting its executions.
#	make check-valgrind: runs every Tcl test file under valgrind memcheck.
#	make bench: installs the peers' packages when missing, builds in
#	build-bench and runs the side-by-side benchmark (bench/README.md),
#	the extension's loops on every Tcl of $(TCL_CACHE) too.

CMAKE ?= cmake
CTEST ?= ctest
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

BUILD = build
ASAN_BUILD = build-asan

# The Tcls scripts/build-tcl builds, kept in the build tree.
TCL_CACHE = $(BUILD)/tcl-cache
TCL9_PREFIX = $(abspath $(TCL_CACHE))/tcl-9.0
TCL8616_TCLSH = $(abspath $(TCL_CACHE))/tcl-8.6.16/bin/tclsh8.6

# The columns of the test matrix: the Tcl suites and the unit tests that
# link Tcl carry the label of their Tcl (tcl8.6, tcl9.0), and every Tcl
# test file runs once per server family, labelled sybase (TDS 5.0) or
# mssql (TDS 7.4, tests named mssql-NAME). $(BUILD) builds and runs both
# Tcls, $(ASAN_BUILD) Tcl 8.6 sanitized; each runs both families:
# Tcl 8.6 x {sybase, mssql}, Tcl 9.0 x {sybase, mssql}, Tcl 8.6
# sanitized x {sybase, mssql}.
# Labels make test leaves out: the extra Tcls of make test-tcl-matrix and
# the long test files of make test-long.
SKIP_LABELS = tcl-matrix|long

# The C++ files of the project that clang-format checks.
FORMAT_DIRS = src include standin tests/unit fuzz bench
FORMAT_FILES = $(shell find $(FORMAT_DIRS) \
	\( -name '*.cpp' -o -name '*.h' \) 2>/dev/null)

.PHONY: test demo deps build build-asan format-check test-build test-asan \
	fuzz check-valgrind bench bench-deps tcl9 tcl8.6.16 test-tcl-matrix \
	test-long

# The format check and both suites all run even when one fails, so one
# run shows everything. The suites run with a TMPDIR of their own, which
# must be empty when they end: a test that leaves files there fails the
# run. $(1) is the labels the plain tree leaves out.
define run_suites
	@status=0; \
	tmp=$$(mktemp -d "$${TMPDIR:-/tmp}/kestrin-test-XXXXXX"); \
	clang-format --dry-run --Werror $(FORMAT_FILES) || status=1; \
	TMPDIR=$$tmp $(CTEST) --test-dir $(BUILD) --output-on-failure \
		-j $(JOBS) -LE '$(1)' || status=1; \
	TMPDIR=$$tmp $(CTEST) --test-dir $(ASAN_BUILD) --output-on-failure \
		-j $(JOBS) -LE '$(SKIP_LABELS)' || status=1; \
	if [ -n "$$(ls -A "$$tmp")" ]; then \
		echo "make test: the tests left these in TMPDIR:"; \
		ls -A "$$tmp"; \
		status=1; \
	fi; \
	rm -rf "$$tmp"; \
	exit $$status
endef

test: deps build build-asan
	$(call run_suites,$(SKIP_LABELS))

# The extra Tcls run the whole suite too, in the plain tree.
test-tcl-matrix: deps build build-asan tcl8.6.16
	$(CMAKE) -S . -B $(BUILD) -DKESTRIN_TCL_MATRIX=$(TCL8616_TCLSH)
	$(call run_suites,long)

test-long: build
	$(CTEST) --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L long

demo: deps build
	scripts/demo $(BUILD)

deps:
	scripts/install-deps

# Tcl 9.0 and 8.6.16 from Debian's next release, each built once.
tcl9: deps
	JOBS=$(JOBS) scripts/build-tcl 9.0 $(TCL_CACHE)

tcl8.6.16: deps
	JOBS=$(JOBS) scripts/build-tcl 8.6.16 $(TCL_CACHE)

build: deps tcl9
	$(CMAKE) -S . -B $(BUILD) -DKESTRIN_TCL9_PREFIX=$(TCL9_PREFIX)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

build-asan: deps
	$(CMAKE) -S . -B $(ASAN_BUILD) -DKESTRIN_SANITIZE=ON
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)

format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

test-build: build
	$(CTEST) --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
		-LE '$(SKIP_LABELS)'

# The sanitizer runtimes are preloaded by the tests' own environment
# (see CMakeLists.txt), not for ctest.
test-asan: build-asan
	$(CTEST) --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) \
		-LE '$(SKIP_LABELS)'

FUZZ_BUILD = build-fuzz
FUZZ_SECONDS ?= 600

fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ_BUILD) -DKESTRIN_FUZZ=ON
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-programs
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The extension as built, no sanitizers, in a build of its own.
VALGRIND_BUILD = build-valgrind

check-valgrind: deps
	$(CMAKE) -S . -B $(VALGRIND_BUILD) -DKESTRIN_VALGRIND_ALL=ON
	$(CMAKE) --build $(VALGRIND_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(VALGRIND_BUILD) --output-on-failure -j $(JOBS) \
		-L valgrind

# The benchmark's peers and tools, never needed by the tests.
BENCH_BUILD = build-bench
BENCH_PACKAGES = valgrind tcl8.6-tdbc-odbc tdsodbc unixodbc python3-pymssql \
	libdbd-sybase-perl zlib1g-dev

bench-deps: deps
	@missing=$$(for p in $(BENCH_PACKAGES); do \
		dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		apt-get update && apt-get install -y $$missing; fi

bench: bench-deps tcl9 tcl8.6.16
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKESTRIN_TCL9_PREFIX=$(TCL9_PREFIX)
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS) --target bench-programs
	tclsh bench/run.tcl $(BENCH_BUILD) $(TCL_CACHE)
