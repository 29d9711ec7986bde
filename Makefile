# The two ways in: `make run` builds and starts zib, `make test` builds and
# runs every test. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/zib

# The tests that run threads against each other run once more under
# ThreadSanitizer.
TSAN_TESTS = Nebenlaeufig*:Hashwerk*:Offload.DeadThreads*:Offload.CopiesToEvery*:Kartenjob.ASecondCardQueues*:Https.CallsFromSeveralThreads*

test: build
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DZIB_TSAN=ON >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target zib_thread_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(BUILD)-tsan/zib_thread_tests --gtest_brief=1 --gtest_filter='$(TSAN_TESTS)'
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target offload_bench
	$(BUILD)/offload_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
