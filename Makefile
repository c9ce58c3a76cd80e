# Thin wrapper over CMake. `make run` and `make test` work on a fresh Debian machine.
BUILD     ?= build
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS      ?= $(shell nproc)
# What each package is for: README, "Two commands".
PACKAGES  := cmake ninja-build g++ libssl-dev libgtest-dev libbenchmark-dev python3 python3-scapy python3-cryptography tshark mingw-w64-common
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build run test tsan explore fuzz bench clean

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZER=address

configure: $(BUILD)/build.ninja

# Everything of the test build: qxsim, its libraries and the test binaries.
build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# qxsim and its libraries only.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target qxsim
	./$(BUILD)/qxsim chips
	./$(BUILD)/qxsim bringup --chip all

# The test binaries (qx_tests: one per folder of tests/) and qxsim (the check scripts of
# tests/tools run it), then CTest: an entry per test suite, neighbouring suites sharing a process.
test: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target qx_tests qxsim
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

# ThreadSanitizer configuration of the same tests.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZER=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target qx_tests qxsim
	cd $(TSAN_BUILD) && QX_SCHED_MODE=free ctest -j $(JOBS) --output-on-failure --timeout 600 $(if $(TESTS),-R '$(TESTS)')

# A short sweep of schedule seeds: bring-up of a few chips under each seed, in the sanitizer
# build (qxsim explore; a seed that fails is printed with the command that replays it).
EXPLORE_SEEDS ?= 0..199
EXPLORE_CHIPS ?= C3E4 E1F6 E1A4
explore: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target qxsim
	./$(BUILD)/qxsim explore --verb bringup $(foreach chip,$(EXPLORE_CHIPS),--chip $(chip)) \
	  --seeds $(EXPLORE_SEEDS) --jobs $(JOBS)

# The fuzz targets (libFuzzer, clang, ASan and UBSan) in their own tree, each run for
# FUZZ_SECONDS on a working copy of its seed corpus (new inputs stay in the build tree). A
# crash leaves its input in $(FUZZ_BUILD) and fails the target. FUZZ_TARGETS picks targets.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= mlme_frame rx_parse rx_path beacon_parser wapi oid_front ap_rx
FUZZ_MAX_LEN_mlme_frame := 2100
FUZZ_MAX_LEN_rx_parse := 24577
FUZZ_MAX_LEN_rx_path := 24576
FUZZ_MAX_LEN_beacon_parser := 2049
FUZZ_MAX_LEN_wapi := 2052
FUZZ_MAX_LEN_oid_front := 4096
FUZZ_MAX_LEN_ap_rx := 24576
FUZZ_PACKAGES := clang libclang-rt-14-dev
fuzz: deps
	@missing=""; for p in $(FUZZ_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQX_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	set -e; cd $(FUZZ_BUILD); $(foreach t,$(FUZZ_TARGETS),mkdir -p corpus/$(t); cp $(CURDIR)/fuzz/corpus/$(t)/* corpus/$(t)/; \
	  ./$(t)_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN_$(t)) -print_final_stats=1 corpus/$(t);)

# The transmit- and receive-path benchmarks and the software ciphers beside OpenSSL's AES-CCM, in a
# release tree without sanitizers (not part of `make test`).
# BENCH_ARGS go to the benchmark, e.g. BENCH_ARGS=--benchmark_repetitions=5.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_SANITIZER=none
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target qx_bench
	./$(BENCH_BUILD)/qx_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
