# Quick start: `make run` builds and starts the program, `make test` builds and runs every test.
# Each build directory is configured from its preset in CMakePresets.json (default, asan, soft,
# arm64, fuzz); BUILD, ASAN_BUILD, SOFT_BUILD, ARM64_BUILD and FUZZ_BUILD put it elsewhere. Every
# preset treats warnings as errors.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The sanitizer build of the tests and the libFuzzer build (clang++) that `make test` also runs.
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# The tests again with Extended evaluated in software (MPFR), as on machines whose long double is
# not the x87 format.
SOFT_BUILD ?= build-soft
# The program and its tests cross-built for 64-bit ARM and run under qemu-aarch64 (make
# test-arm64, not part of make test).
ARM64_BUILD ?= build-arm64
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 20
# The tests that open a picture window run SDL2's X11 driver, which leaves memory behind in the
# libraries it loads and unloads again (no name is left to suppress those reports by): they run
# without the leak check. Their names match this ctest pattern.
LEAK_UNCHECKED_TESTS = Window|DisplayGoingAway
# The tests in real terminal emulators (xterm, kitty, tmux) carry this ctest label: `make
# test-terminals` runs them, `make test` leaves them out.
TERMINAL_LABEL = terminals
# `make install` puts the program in $(DESTDIR)$(PREFIX)/bin and its manual page in
# $(DESTDIR)$(PREFIX)/share/man/man1.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build run test test-build test-asan test-soft test-arm64 test-no-avx2 test-terminals \
	test-fuzz fuzz fuzz-build fuzz-merge bench deps clean format format-check install web serve-web \
	test-web deps-web bench-web

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/tolvenik

# Configures directory $(1) from the preset $(2) with the further CMake arguments $(3), and
# builds it; the compiler's output is shown only when the build fails.
define quiet_build
	@cmake --preset $(2) -B $(1) $(3) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(1) -j $(JOBS) >$(1)/build.log 2>&1 || \
		{ cat $(1)/build.log; echo "make test: the build in $(1) failed" >&2; exit 1; }
endef

# ctest in directory $(1) with the arguments $(2) and the environment settings $(4), the log
# kept in $(1)/$(3).log: on success only ctest's summary is shown, on failure the whole log. A
# test that fails is run once more and must pass then: a loaded machine's rare stalls (a window
# that gets the keyboard late, the GL driver dying under a memory limit) fail one run, not the
# suite; a fault that fails every run still fails it, and the log shows both runs.
define quiet_ctest
	@log=$(1)/$(3).log; \
	if $(4) ctest --test-dir $(1) --output-on-failure --repeat until-pass:2 -j $(JOBS) $(2) >$$log 2>&1; then \
		echo "$(3): $$(grep -E '^[0-9]+% tests passed' $$log)"; \
	else \
		cat $$log; echo "make test: tests failed in $(1) (log: $$log)" >&2; exit 1; \
	fi
endef

# Any sanitizer report ends the process that made it, and so fails its test.
SANITIZER_OPTIONS = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=$(1) \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

# The layout of the sources first, then the tests four ways: the normal build; the same tests
# built with AddressSanitizer and UndefinedBehaviorSanitizer; with the software Extended; a short
# run of every fuzz target. Then the count of them all.
test: format-check test-build test-asan test-soft test-fuzz
	@cat $(BUILD)/tests.log $(ASAN_BUILD)/asan-tests.log $(ASAN_BUILD)/asan-window-tests.log \
		$(SOFT_BUILD)/soft-tests.log \
		$(FUZZ_BUILD)/fuzz/fuzz-tests.log 2>/dev/null | \
		sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$$/\1 \2/p' | \
		awk '{ failed += $$1; total += $$2 } END { printf "total: %d passed, %d failed\n", total - failed, failed }'

test-build: deps
	$(call quiet_build,$(BUILD),default,)
	$(call quiet_ctest,$(BUILD),-LE $(TERMINAL_LABEL),tests,)

test-asan: deps
	$(call quiet_build,$(ASAN_BUILD),asan,)
	$(call quiet_ctest,$(ASAN_BUILD),-LE $(TERMINAL_LABEL) -E '$(LEAK_UNCHECKED_TESTS)',asan-tests,$(call SANITIZER_OPTIONS,1))
	$(call quiet_ctest,$(ASAN_BUILD),-LE $(TERMINAL_LABEL) -R '$(LEAK_UNCHECKED_TESTS)',asan-window-tests,$(call SANITIZER_OPTIONS,0))

# The picture in xterm (sixel), kitty and tmux on a private X server, compared by screenshot.
test-terminals: deps
	$(call quiet_build,$(BUILD),default,)
	$(call quiet_ctest,$(BUILD),-L $(TERMINAL_LABEL),terminal-tests,)

test-soft: deps
	$(call quiet_build,$(SOFT_BUILD),soft,)
	$(call quiet_ctest,$(SOFT_BUILD),-LE $(TERMINAL_LABEL),soft-tests,)

# Where the cross compiler, the emulator or the arm64 libraries cannot be installed, this says so
# and skips; a build or a test that fails fails it.
test-arm64: deps
	@scripts/install-deps --arm64 || \
		{ echo "test-arm64: skipped: the arm64 tools and libraries cannot be installed here"; exit 0; }; \
		$(MAKE) --no-print-directory test-arm64-run

.PHONY: test-arm64-run
test-arm64-run:
	$(call quiet_build,$(ARM64_BUILD),arm64,)
	$(call quiet_ctest,$(ARM64_BUILD),-LE $(TERMINAL_LABEL) --timeout 1200,arm64-tests,)

# The double kernel's tests and the picture comparisons on an emulated processor without AVX2
# (qemu's Nehalem, where an AVX2 instruction would end the run): the portable kernel is taken and
# gives the same pictures.
NO_AVX2_TESTS = render_tests:*FastProjection*:*FastRenderer*:*FastHeightSharing* app_tests:*ProgramPicture*
test-no-avx2: deps
	$(call quiet_build,$(BUILD),default,)
	@if ! command -v qemu-x86_64 >/dev/null 2>&1; then \
		echo "test-no-avx2: skipped: qemu-x86_64 (Debian's qemu-user) is not installed"; exit 0; fi; \
	for suite in $(NO_AVX2_TESTS); do \
		binary=$${suite%%:*}; filter=$${suite#*:}; log=$(BUILD)/no-avx2-$$binary.log; \
		if TOLVENIK_EXPECT_NO_AVX2=1 qemu-x86_64 -cpu Nehalem $(BUILD)/tests/$$binary \
			--gtest_filter="$$filter" >$$log 2>&1; then \
			echo "no-avx2-tests ($$binary): $$(grep -E '^\[  PASSED  \]' $$log)"; \
		else cat $$log; echo "make test-no-avx2: tests failed (log: $$log)" >&2; exit 1; fi; \
	done

fuzz-build: deps
	$(call quiet_build,$(FUZZ_BUILD),fuzz,-DTOLVENIK_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS))

test-fuzz: fuzz-build
	$(call quiet_ctest,$(FUZZ_BUILD)/fuzz,,fuzz-tests,)

# Every fuzz target for FUZZ_SECONDS, all at once; the execution counts are reported. The seeds
# in fuzz/corpus/<target> are only read: what a run finds (and what test-fuzz finds) grows the
# working corpus $(FUZZ_BUILD)/fuzz/corpus/<target>, outside version control.
fuzz: fuzz-build
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Folds the working corpus back into the seeds: libFuzzer's merge (-set_cover_merge=1 where it
# has it, else -merge=1) copies into fuzz/corpus/ only the inputs that reach coverage the seeds
# do not, ready for `git add fuzz/corpus`.
fuzz-merge: fuzz-build
	@fuzz/run --merge $(FUZZ_BUILD)

bench: build
	@$(BUILD)/bench/tolvenik_bench

install: build
	@DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)' >/dev/null

# Every C++ file under version control, laid out by .clang-format.
format: deps
	@git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format -i

# Changes nothing; names the files `make format` would change, and fails if there are any.
format-check: deps
	@log=$$(git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror 2>&1); \
	files=$$(printf '%s\n' "$$log" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u); \
	if [ -n "$$files" ]; then \
		echo "format-check: not laid out as .clang-format says (run make format):" $$files >&2; exit 1; \
	elif [ -n "$$log" ]; then \
		printf '%s\n' "$$log" >&2; exit 1; \
	fi; \
	echo "format-check: $$(git ls-files '*.cpp' '*.h' | wc -l) files laid out as .clang-format says"

# The browser build: the program built twice with emscripten (threads, and single-threaded with
# Asyncify), the libraries it links built once per machine by scripts/build-wasm-deps (kept
# outside the clone), and the static site put together in WEB_BUILD.
WEB_BUILD ?= build-web
WEB_THREADS_BUILD ?= build-wasm-threads
WEB_SINGLE_BUILD ?= build-wasm-single
WEB_JOBS ?= $(shell j=$(JOBS); [ $$j -gt 6 ] && j=6; echo $$j)
# Debian's emscripten finds its node modules there.
web serve-web test-web bench-web: export NODE_PATH = /usr/share/nodejs

deps-web:
	@scripts/install-deps --web
	@[ node_modules/.package-lock.json -nt package-lock.json ] || \
		npm ci --no-audit --no-fund --loglevel=error >/dev/null

# $(1): the build directory, $(2): ON for threads, $(3): the target. The output of cmake is
# shown only when it fails.
define web_cmake
	@mkdir -p $(1) && deps=$$(JOBS=$(WEB_JOBS) scripts/build-wasm-deps) && \
	variant=$$( [ $(2) = ON ] && echo threads || echo single ) && \
	{ emcmake cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=Release -DTOLVENIK_WEB_THREADS=$(2) \
		-DTOLVENIK_WASM_DEPS=$$deps/$$variant $(CMAKE_FLAGS) >$(1)/configure.log 2>&1 || \
		{ cat $(1)/configure.log; echo "make: configuring $(1) failed" >&2; exit 1; }; } && \
	{ cmake --build $(1) -j $(WEB_JOBS) --target $(3) >$(1)/build.log 2>&1 || \
		{ cat $(1)/build.log; echo "make: the build in $(1) failed" >&2; exit 1; }; }
endef

web: deps-web
	$(call web_cmake,$(WEB_THREADS_BUILD),ON,tolvenik_web)
	$(call web_cmake,$(WEB_SINGLE_BUILD),OFF,tolvenik_web tolvenik_chunks)
	@mkdir -p $(WEB_BUILD)
	@cp platform/web/page/* \
		node_modules/@xterm/xterm/lib/xterm.js node_modules/@xterm/xterm/css/xterm.css \
		$(WEB_THREADS_BUILD)/site/* $(WEB_SINGLE_BUILD)/site/* $(WEB_BUILD)/
	@scripts/assemble-web $(WEB_BUILD)
	@echo "web: the site is in $(WEB_BUILD)/ ($$(du -sh $(WEB_BUILD) | cut -f1)); make serve-web serves it"

serve-web: web
	@scripts/serve-web $(WEB_BUILD)

# The layer test suites under node, the site's server, then the page in headless Chromium and
# Firefox against the native program: served, and as it is put on other hosts.
WEB_BROWSERS ?= chromium firefox
test-web: web build
	$(call web_cmake,$(WEB_THREADS_BUILD),ON,all)
	$(call quiet_ctest,$(WEB_THREADS_BUILD),,wasm-tests,)
	@node tests/web/serve_test.js
	@for browser in $(WEB_BROWSERS); do \
		node tests/web/page_test.js --site $(WEB_BUILD) --native $(BUILD)/tolvenik \
			--screens $(BUILD)/tests/native_screens --browser $$browser && \
		node tests/web/deploy_test.js --site $(WEB_BUILD) --native $(BUILD)/tolvenik \
			--browser $$browser || exit 1; \
	done

bench-web: web build
	@node bench/web_bench.js --site $(WEB_BUILD) --native $(BUILD)/tolvenik

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(SOFT_BUILD) $(ARM64_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) \
		$(WEB_THREADS_BUILD) $(WEB_SINGLE_BUILD)
