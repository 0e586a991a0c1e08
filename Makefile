# Makefile --
#
#	make test: installs what is missing, builds the extension and the
#	stand-in twice (as is, and with AddressSanitizer and UBSan), checks
#	the formatting, runs the whole suite on both builds and checks that
#	it left nothing in TMPDIR.
#	make demo: installs what is missing, builds, and runs the demo.
#	make fuzz: builds the fuzz targets with clang and runs each for
#	FUZZ_SECONDS (default 600), reporting its executions.
#	make check-valgrind: runs every Tcl test file under valgrind memcheck.
#	make bench: installs the peers' packages when missing, builds in
#	build-bench and runs the side-by-side benchmark (bench/README.md).

CMAKE ?= cmake
CTEST ?= ctest
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

BUILD = build
ASAN_BUILD = build-asan

# The C++ files of the project that clang-format checks.
FORMAT_DIRS = src include standin tests/unit fuzz bench
FORMAT_FILES = $(shell find $(FORMAT_DIRS) \
	\( -name '*.cpp' -o -name '*.h' \) 2>/dev/null)

.PHONY: test demo deps build build-asan format-check test-build test-asan \
	fuzz check-valgrind bench bench-deps

# The format check and both suites all run even when one fails, so one
# run shows everything. The suites run with a TMPDIR of their own, which
# must be empty when they end: a test that leaves files there fails the
# run.
test: deps build build-asan
	@status=0; \
	tmp=$$(mktemp -d "$${TMPDIR:-/tmp}/kestrin-test-XXXXXX"); \
	clang-format --dry-run --Werror $(FORMAT_FILES) || status=1; \
	TMPDIR=$$tmp $(CTEST) --test-dir $(BUILD) --output-on-failure \
		-j $(JOBS) || status=1; \
	TMPDIR=$$tmp $(CTEST) --test-dir $(ASAN_BUILD) --output-on-failure \
		-j $(JOBS) || status=1; \
	if [ -n "$$(ls -A "$$tmp")" ]; then \
		echo "make test: the tests left these in TMPDIR:"; \
		ls -A "$$tmp"; \
		status=1; \
	fi; \
	rm -rf "$$tmp"; \
	exit $$status

demo: deps build
	scripts/demo $(BUILD)

deps:
	scripts/install-deps

build: deps
	$(CMAKE) -S . -B $(BUILD)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

build-asan: deps
	$(CMAKE) -S . -B $(ASAN_BUILD) -DKESTRIN_SANITIZE=ON
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)

format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

test-build: build
	$(CTEST) --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The sanitizer runtimes are preloaded by the tests' own environment
# (see CMakeLists.txt), not for ctest.
test-asan: build-asan
	$(CTEST) --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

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

bench: bench-deps
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS) --target bench-programs
	tclsh bench/run.tcl $(BENCH_BUILD)
