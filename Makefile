# The two set-up commands of the README. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test example clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The example needs the programs and its job writer, not the test suite.
EXAMPLE_TARGETS = fit-lm-mpi fit-lm spectrum-model lm-example-job

example: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(EXAMPLE_TARGETS)
	@bash examples/run-example.sh $(BUILD)

clean:
	rm -rf $(BUILD)
