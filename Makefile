# Two entry points for a fresh Debian machine: `make test` and `make run`.
# Both install the Debian packages they need first (as root, or through sudo).
SHELL := /bin/bash
# Compile jobs: the machine's processors unless JOBS says otherwise.
JOBS ?= $(shell nproc)
DEBS := cmake g++ make pkg-config git ccache libgtest-dev libgmock-dev libbenchmark-dev \
        libpugixml-dev libsqlite3-dev libsodium-dev zlib1g-dev unifont libssl-dev \
        clang clang-format libclang-rt-14-dev socat \
        qt6-base-dev libgl-dev qt6-translations-l10n fonts-wqy-microhei \
        librsvg2-bin dpkg-dev xvfb x11-utils x11-apps xdotool \
        python3 python3-venv python3-pip python3-setuptools python3-wheel man-db groff-base \
        libpcsclite-dev pcscd python3-pyscard opensc pcsc-tools \
        g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 googletest zip
# The example clients' compilers and runtimes (examples/).
DEBS += default-jdk-headless mono-mcs
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: windows windows-test deps build test test-asan test-tsan run fuzz fuzz-brief fuzz-long fuzz-merge bench format format-check clean package \
        package-smoke desk-check

deps:
	@missing=$$(for p in $(DEBS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j$(JOBS)

test: build
	$(MAKE) format-check
	ctest --preset default -LE slow
	$(MAKE) windows-test
	$(MAKE) package-smoke
	$(MAKE) desk-check
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) fuzz-brief

# The sanitizer builds build only the unit and integration tests and what they
# start (target vexa_tests in the build presets).
test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j$(JOBS)
	ctest --preset asan -LE slow

# ThreadSanitizer over the library, service and simulator with their unit and
# integration tests (no windows; see tests/tsan.supp for what is suppressed).
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j$(JOBS)
	ctest --preset tsan -LE slow

# vexdrv.dll, its import libraries and vexctl.exe for 64- and 32-bit Windows.
windows: deps
	cmake --preset windows-x64 >/dev/null
	cmake --build --preset windows-x64 -j$(JOBS)
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 -j$(JOBS)

# The Windows build checked: x86 statically, x64 under Wine against vexsim
# (see scripts/windows_test.sh).
windows-test: windows build
	bash scripts/windows_test.sh

# Debian packages of every component, and the Windows zip (vexdrv.dll for
# x64 and x86 with import libraries, headers, vexctl.exe, README).
package: build windows
	cd build/default && cpack -B packages >/dev/null && ls packages/*.deb
	bash scripts/windows_zip.sh build/default/packages

# Installs the packages on this machine, checks and uses what they installed,
# then purges them (see scripts/package_smoke.sh).
package-smoke: package
	bash scripts/package_smoke.sh build/default/packages "$$(ls build/default/tests/libvexa_probe_window_preload.so 2>/dev/null)"

# The desk's first start: menu entries started as a desk user and an outsider
# under Xvfb (see scripts/desk_check.sh).
desk-check: package
	bash scripts/desk_check.sh build/default/packages

# Builds what the sandbox runs and nothing else (no tests, no Demo): target
# vexa_sandbox is vexsim, VexaMember and vexa-request.
run: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j$(JOBS) --target vexa_sandbox
	bash scripts/run.sh

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)
	bash scripts/fuzz.sh $(or $(SECONDS_EACH),60)

# Every fuzz target briefly: its kept corpus, then a few thousand new inputs.
fuzz-brief: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)
	bash scripts/fuzz.sh --brief $(or $(RUNS),3000)

# Long runs, one target at a time (RUNS executions each; TARGETS to pick some).
fuzz-long: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)
	bash scripts/fuzz.sh --long $(or $(RUNS),10000000) $(TARGETS)

# Minimises the kept corpora with what the runs found (build/fuzz/corpus).
fuzz-merge:
	bash scripts/fuzz.sh --merge $(TARGETS)

bench: build
	bash scripts/bench.sh

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

# The tree as clang-format leaves it (make test fails on a difference).
format-check:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
