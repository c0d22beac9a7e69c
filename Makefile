# The two everyday commands: `make run` and `make test`.
SHELL := /bin/bash
.ONESHELL:
.SHELLFLAGS := -eo pipefail -c

CMAKE_FLAGS ?=
RELEASE := build/release
TESTBUILD := build/test
ASAN := build/asan
FUZZ := build/fuzz
FUZZ_SECONDS ?= 5
FUZZ_WEB_SECONDS ?= 60

# Each phase says how long it took, also when it fails (.ci/run repeats these
# lines at the end): wall seconds, and the CPU seconds of what it ran.
PHASE_TIME = trap 'times >"$${TMPDIR:-/tmp}/phase.$$$$"; awk -v p="$@" -v w=$$SECONDS '"'"'NR == 2 { print "phase " p ": " w " s wall, CPU " $$1 " user " $$2 " sys" }'"'"' "$${TMPDIR:-/tmp}/phase.$$$$"; rm -f "$${TMPDIR:-/tmp}/phase.$$$$"' EXIT

.PHONY: run test setup lint release test-build unit-tests fuzz page-tests e2e release-check install deb install-check bench clean

run: setup release
	./$(RELEASE)/kelvo

# The phases after setup, side by side where the machine has room (scripts/test.sh).
test: setup
	bash scripts/test.sh

setup:
	$(PHASE_TIME)
	bash scripts/setup.sh

# Seconds: the checks that need no build.
lint:
	$(PHASE_TIME)
	# No native include runs upward across the layers; the library graph has no circle.
	python3 tools/check_layers.py
	# The native code in the committed style (.clang-format).
	git ls-files -z 'src/*.[ch]pp' 'tests/*.[ch]pp' 'bench/*.[ch]pp' 'tools/*.[ch]pp' | xargs -0 clang-format --dry-run -Werror
	# The page: its layers and rules (eslint.config.js), and its style (.prettierrc).
	cd ui
	npm run --silent lint
	npx --no-install prettier --check . --log-level warn

release:
	$(PHASE_TIME)
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(RELEASE)

test-build:
	$(PHASE_TIME)
	cmake -S . -B $(TESTBUILD) -G Ninja -DKELVO_TEST_BUILD=ON $(CMAKE_FLAGS) >/dev/null
	# The program and the loopback fakes the end-to-end run starts; `make bench` builds the rest.
	cmake --build $(TESTBUILD) --target kelvo fake_web fake_google fake_portal

# Native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
unit-tests:
	$(PHASE_TIME)
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_UNIT_TESTS=ON -DKELVO_BUILD_PAGE=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN) --target kelvo_unit_tests
	# A private bus with an unlocked throw-away keyring, for the Secret Service test.
	dbus-run-session -- bash tests/native/with_keyring.sh ctest --test-dir $(ASAN) --output-on-failure -j4

# The envelope reader, the payload reader and the command dispatcher under
# libFuzzer, FUZZ_SECONDS each (longer on demand: make fuzz FUZZ_SECONDS=600),
# then the readers of web answers for FUZZ_WEB_SECONDS.
fuzz:
	$(PHASE_TIME)
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_BUILD_PAGE=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ) --target fuzz_targets
	bash tests/fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_WEB_SECONDS)

page-tests:
	$(PHASE_TIME)
	cd ui
	npm test --silent
	npm run --silent check

e2e: test-build
	$(PHASE_TIME)
	bash tests/e2e/run.sh $(TESTBUILD)/kelvo

# A release build must refuse to be driven by WebDriver.
release-check: release
	$(PHASE_TIME)
	bash tests/release_check.sh $(RELEASE)/kelvo

# Installs the release build: make install [PREFIX=/usr/local] [DESTDIR=…].
PREFIX ?= /usr/local
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"
	# Kept apart: the package and the install check rewrite the tree's own list.
	cp $(RELEASE)/install_manifest.txt build/install_manifest.txt

# The Debian package of the release build, in build/.
deb: release
	bash scripts/make_deb.sh $(RELEASE) build

# The install tree, the package and the installed program's window.
install-check: release
	$(PHASE_TIME)
	bash tests/install_check.sh $(RELEASE)

bench: test-build
	cmake --build $(TESTBUILD)
	bash bench/startup $(TESTBUILD)/kelvo
	./$(TESTBUILD)/bench/vault/bench_vault
	./$(TESTBUILD)/bench/security/bench_security
	./$(TESTBUILD)/bench/security/bench_trust
	bash bench/road $(TESTBUILD)/kelvo
	bash bench/entries $(TESTBUILD)/kelvo
	bash bench/desktop $(TESTBUILD)/kelvo
	bash bench/merge $(TESTBUILD)/kelvo
	bash bench/export/run $(TESTBUILD)/kelvo
	bash bench/audit $(TESTBUILD)/kelvo
	bash bench/theme $(TESTBUILD)/kelvo
	cmake --build $(TESTBUILD) --target bench_sync
	dbus-run-session -- bash tests/native/with_keyring.sh ./$(TESTBUILD)/bench/sync/bench_sync

clean:
	rm -rf build ui/dist
