# Morun AR. Every target installs what is missing first and builds incrementally.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORUN_WERROR=ON

.PHONY: all deps configure build test demo run bench

all: build

deps:
	@scripts/install-deps

configure: deps
	@mkdir -p $(BUILD) && cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > $(BUILD)/configure.log 2>&1 \
		|| { cat $(BUILD)/configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test, headless: tests that need a display get a private Xvfb.
test: build
	@scripts/with-xvfb ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The viewer on the bundled demo scene (under Xvfb, saving build/demo.png, when
# there is no display).
demo: build
	@cmake --build $(BUILD) --target demo_clip
	@scripts/demo $(BUILD)

# The viewer on Data/ and the real camera (Data/capture.conf).
run: build
	@$(BUILD)/bin/morun

# Every benchmark (Google Benchmark), release build, from the repository root
# (they read Data/). Figures come with their ratio to a memcpy of the same frame.
bench: build
	@for b in $$(find $(BUILD)/bench -type f -name '*_bench' -perm -u+x | sort); do \
		echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done
