# Front door for a fresh Debian 12 machine: `make demo` and `make test` do all the set-up.
BUILD_DIR ?= build
BUILD_TYPE ?= Release

.PHONY: all deps build test demo clean

all: build

deps:
	bash scripts/install-deps

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	ninja -C $(BUILD_DIR)

test: deps
	$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

demo: deps
	$(MAKE) --no-print-directory build
	QUARNEL_BINARY=$(BUILD_DIR)/quarnel bash scripts/demo

clean:
	rm -rf $(BUILD_DIR)
