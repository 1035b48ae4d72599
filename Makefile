# Kestrane: one-command set-up, build, run and test.
#   make run [ARGS="..."]   install what is missing, build the program (Release, build/), start it
#   make test               the same set-up, then build everything and run every test offscreen
#   make build              build everything (program, tests, benchmarks)
#   make install [PREFIX=/usr/local]   build the program and install it with its desktop files

BUILD_DIR ?= build
ARGS ?=
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEB_PACKAGES := g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
                qt6-base-dev qt6-serialport-dev libgl-dev
# Real peers and tools the tests use: clang and its runtime for the fuzzers, ser2net for the
# network ports, lrzsz for XMODEM/YMODEM, socat for pty pairs, appstreamcli for the metainfo.
TEST_PACKAGES := clang libclang-rt-14-dev ser2net lrzsz socat appstream
# Peers the benchmarks compare against.
BENCH_PACKAGES := picocom lua5.4 python3 util-linux
TEST_ROOT := $(CURDIR)/$(BUILD_DIR)/test-home

.PHONY: all deps test-deps bench-deps configure build run install test clean

all: build

deps:
	@bash scripts/install-deps.sh $(DEB_PACKAGES)

test-deps:
	@bash scripts/install-deps.sh $(DEB_PACKAGES) $(TEST_PACKAGES)

bench-deps:
	@bash scripts/install-deps.sh $(DEB_PACKAGES) $(BENCH_PACKAGES)

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release; fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrane
	./$(BUILD_DIR)/kestrane $(ARGS)

install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrane
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

test: test-deps build
	@rm -rf $(TEST_ROOT) && mkdir -p $(TEST_ROOT)/home $(TEST_ROOT)/config $(TEST_ROOT)/runtime
	@chmod 700 $(TEST_ROOT)/runtime
	# The fuzzers first and on their own (each keeps a core busy for its run), then the rest, so
	# that tests which wait for timers and ptys do not share the machine with them.
	cd $(BUILD_DIR) && env QT_QPA_PLATFORM=offscreen HOME=$(TEST_ROOT)/home \
	  XDG_CONFIG_HOME=$(TEST_ROOT)/config XDG_RUNTIME_DIR=$(TEST_ROOT)/runtime \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -L fuzz
	cd $(BUILD_DIR) && env QT_QPA_PLATFORM=offscreen HOME=$(TEST_ROOT)/home \
	  XDG_CONFIG_HOME=$(TEST_ROOT)/config XDG_RUNTIME_DIR=$(TEST_ROOT)/runtime \
	  ctest --output-on-failure -j $(JOBS) --timeout 300 -LE fuzz

clean:
	rm -rf $(BUILD_DIR)
