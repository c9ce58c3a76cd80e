# Thin wrapper over CMake. `make run` and `make test` work on a fresh Debian machine.
BUILD     ?= build
TSAN_BUILD ?= build-tsan
JOBS      ?= $(shell nproc)
PACKAGES  := cmake ninja-build g++ libssl-dev libgtest-dev libbenchmark-dev
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build run test tsan explore clean

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZER=address

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/qxsim chips
	./$(BUILD)/qxsim bringup --chip all

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

# ThreadSanitizer configuration of the same tests.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZER=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && QX_SCHED_MODE=free ctest -j $(JOBS) --output-on-failure --timeout 600 $(if $(TESTS),-R '$(TESTS)')

# A short sweep of schedule seeds: bring-up of a few chips under each seed, in the sanitizer
# build (qxsim explore; a seed that fails is printed with the command that replays it).
EXPLORE_SEEDS ?= 0..199
EXPLORE_CHIPS ?= C3E4 E1F6 E1A4
explore: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target qxsim
	./$(BUILD)/qxsim explore --verb bringup $(foreach chip,$(EXPLORE_CHIPS),--chip $(chip)) \
	  --seeds $(EXPLORE_SEEDS) --jobs $(JOBS)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
