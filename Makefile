# Morun AR. Every target installs what is missing first and builds incrementally.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORUN_WERROR=ON

# The unit tests again with AddressSanitizer and UndefinedBehaviorSanitizer
# (part of make test; alone: make test-asan). Warnings are not errors there:
# GCC's sanitizer instrumentation makes -Wmaybe-uninitialized misfire inside the
# standard library.
ASAN_BUILD ?= build-asan
ASAN_CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORUN_SANITIZE=ON
# Leak reports need whole allocation stacks (fast_unwind_on_malloc=0: the
# frame-pointer unwinder stops inside GLib, and suppressions match frames), and
# GLib's slice allocator must hand GObjects to malloc or their leaks stay hidden.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizer/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 G_SLICE=always-malloc
# Left out of the sanitizer run (ctest -LE): GL and whole-viewer tests, whose
# Mesa driver leaks from a library it unloads before the leak report, so no
# suppression can name it.
ASAN_SKIP_LABELS ?= display|e2e
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test test-asan asan-build demo run bench fuzz package install

all: build

deps:
	@scripts/install-deps

configure: deps
	@mkdir -p $(BUILD) && cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > $(BUILD)/configure.log 2>&1 \
		|| { cat $(BUILD)/configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test, headless: tests that need a display get a private Xvfb. Then the
# unit tests again in the sanitizer build.
test: build
	@scripts/with-xvfb ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan

test-asan: asan-build
	@echo "== unit tests with ASan + UBSan ($(ASAN_BUILD))"
	@$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure \
		-j $(JOBS) -LE '$(ASAN_SKIP_LABELS)'

asan-build: deps
	@mkdir -p $(ASAN_BUILD) && cmake -S . -B $(ASAN_BUILD) $(ASAN_CMAKE_FLAGS) \
		> $(ASAN_BUILD)/configure.log 2>&1 || { cat $(ASAN_BUILD)/configure.log; exit 1; }
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The viewer on the bundled demo scene (under Xvfb, saving build/demo.png, when
# there is no display).
demo: build
	@cmake --build $(BUILD) --target demo_clip
	@scripts/demo $(BUILD)

# A .deb of everything `cmake --install` puts in place (CPack; in build/).
package: build
	@cmake --build $(BUILD) --target package

# Installs into PREFIX (default: the configured one, /usr/local).
install: build
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# The viewer on Data/ and the real camera (Data/capture.conf).
run: build
	@$(BUILD)/bin/morun

# Every benchmark (Google Benchmark), release build, from the repository root
# (they read Data/). Figures come with their ratio to a memcpy of the same frame.
bench: build
	@for b in $$(find $(BUILD)/bench -type f -name '*_bench' -perm -u+x | sort); do \
		echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

# Every fuzz target for FUZZ_SECONDS each, one at a time (clang, libFuzzer,
# build-fuzz/). A finding stops it and is kept in build-fuzz/artifacts/.
fuzz: deps
	@fuzz/run-fuzzers $(FUZZ_SECONDS)
