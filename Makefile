# Morun AR. Every target installs what is missing first and builds incrementally.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORUN_WERROR=ON

.PHONY: all deps configure build test demo run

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
