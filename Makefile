# The two ways in: `make run` builds and starts zib, `make test` builds and
# runs every test. Both install what is missing first. `make install` puts
# the built zib where the desktop finds it.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run install test asan fuzz bench bench-tonsync clean

deps:
	@scripts/install-deps

# `make test` (and so CI) treats compiler warnings as errors, in each of
# its builds; `make test WERROR=OFF` does not. Other targets leave the
# build's setting as it is.
WERROR ?= ON
test: WERROR_ARG = -DZIB_WERROR=$(WERROR)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(WERROR_ARG) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/zib

# Installs zib where the desktop finds it. For the user who runs it under
# ~/.local, so that no administrator is needed, neither now nor when zib
# updates itself; run as root, for everyone under /usr/local, where only
# root can install updates. `make install PREFIX=...` chooses another place.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)

install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# The tests that run threads against each other run once more under
# ThreadSanitizer.
TSAN_TESTS = Nebenlaeufig*:Hashwerk*:Offload.DeadThreads*:Offload.CopiesToEvery*:Offload.OnlyFilesWhoseTimes*:Kartenjob.ASecondCardQueues*:Kartenjob.TheEndWaits*:Kartenjob.TwoCardsNumberedAtOnce*:Kartenjob.AProjectOpenedForAResumingCard*:Https.CallsFromSeveralThreads*:CompanionLink.EndsAfter*:CompanionAktualisieren.SetConfigRestarts*:Welle.VideoTwoAndAHalf*

# Every test: the suite, the threaded tests under ThreadSanitizer, and the
# readers of outside text under libFuzzer for a short, fixed time.
test: build fuzz
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DZIB_TSAN=ON $(WERROR_ARG) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target zib_thread_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp $(BUILD)-tsan/zib_thread_tests --gtest_brief=1 --gtest_filter='$(TSAN_TESTS)'
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite once more under AddressSanitizer: a second build, so not
# part of every test run.
asan: deps
	@cmake -S . -B $(BUILD)-asan -G Ninja -DZIB_ASAN=ON >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_stack_use_after_return=1 ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# The readers of outside text under libFuzzer, each for FUZZ_SECONDS, from
# the small inputs in tests/fixtures/fuzz (and the ASC MHL fixtures). New
# inputs collect in $(BUILD)-fuzz/korpus, inputs that broke a reader in
# $(BUILD)-fuzz/funde. libFuzzer comes with clang's runtime; clang 19 is the
# first clang that compiles the project's C++23 against Debian's libstdc++.
FUZZ_CXX ?= clang++-19
FUZZ_CC ?= clang-19
FUZZ_SECONDS ?= 20
FUZZ_ZIELE = json mhl
FUZZ_SAAT_json = tests/fixtures/fuzz/json
FUZZ_SAAT_mhl = tests/fixtures/fuzz/mhl tests/fixtures/ascmhl

# One fuzz target's run: $(1) is its name.
define fuzz_lauf
	@mkdir -p $(BUILD)-fuzz/korpus/$(1) $(BUILD)-fuzz/funde
	@echo "fuzz_$(1): $(FUZZ_SECONDS) s"
	@$(BUILD)-fuzz/fuzz_$(1) -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
		-print_final_stats=1 -artifact_prefix=$(BUILD)-fuzz/funde/$(1)- \
		$(BUILD)-fuzz/korpus/$(1) $(FUZZ_SAAT_$(1)) 2>$(BUILD)-fuzz/fuzz_$(1).log \
		|| { tail -n 60 $(BUILD)-fuzz/fuzz_$(1).log >&2; exit 1; }
	@grep -E "^stat::number_of_executed_units|^Done" $(BUILD)-fuzz/fuzz_$(1).log || true

endef

fuzz: deps
	@command -v $(FUZZ_CXX) >/dev/null || { echo "make fuzz: $(FUZZ_CXX) is missing (scripts/install-deps installs it)" >&2; exit 1; }
	@cmake -S . -B $(BUILD)-fuzz -G Ninja -DZIB_FUZZ=ON -DBUILD_TESTING=OFF $(WERROR_ARG) \
		-DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_C_COMPILER=$(FUZZ_CC) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_ZIELE))
	$(foreach z,$(FUZZ_ZIELE),$(call fuzz_lauf,$(z)))

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target offload_bench
	$(BUILD)/offload_bench $(BENCH_ARGS)

# The sound sync's waveform pairing on a scene of espeak-ng speech.
bench-tonsync: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tonsync_bench
	$(BUILD)/tonsync_bench

clean:
	rm -rf $(BUILD)
