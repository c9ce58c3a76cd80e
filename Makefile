# Thin wrapper over CMake. `make run` and `make test` work on a fresh Debian machine.
BUILD     ?= build
TSAN_BUILD ?= build-tsan
JOBS      ?= $(shell nproc)
PACKAGES  := cmake ninja-build g++ libssl-dev libgtest-dev libbenchmark-dev
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build run test tsan clean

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
	cd $(TSAN_BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600 $(if $(TESTS),-R '$(TESTS)')

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
