# make example   set up, build the module alone, then run the README example
# make test      set up a fresh machine, build (Release), run every suite
# make sanitize  the C++ suites again under AddressSanitizer and UndefinedBehaviorSanitizer
# make fuzz      build the fuzz targets (clang, libFuzzer, ASan, UBSan) and run each briefly
# make bench     build and run the benchmarks, the C++ ones and then the Python ones
BUILD ?= build
JOBS ?= $(shell n=$$(nproc); [ $$n -lt 2 ] && n=2; [ $$n -gt 8 ] && n=8; echo $$n)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 20

.PHONY: all setup configure build example test sanitize fuzz bench clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALOMINT_BUILD_TESTS=ON \
	  -DPALOMINT_BUILD_BENCH=ON -DPython3_EXECUTABLE=$(CURDIR)/.venv/bin/python $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The example needs the module only: a fresh build directory is configured without the test
# suites and benchmarks, whose libraries (and the browser the tests drive) are not installed.
example:
	@scripts/setup example
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null; \
	else cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALOMINT_BUILD_TESTS=OFF \
	  -DPALOMINT_BUILD_BENCH=OFF -DPython3_EXECUTABLE=$(CURDIR)/.venv/bin/python $(CMAKE_FLAGS) >/dev/null; fi
	@cmake --build $(BUILD) -j $(JOBS) --target palomint_native
	@PALOMINT_BUILD_DIR=$(BUILD) .venv/bin/python examples/run_example.py

test: build
	@scripts/run-ctest $(BUILD) $(JOBS)
	@PALOMINT_BUILD_DIR=$(BUILD) .venv/bin/python -m pytest -q tests/python

sanitize: setup
	@cmake -S . -B $(BUILD)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALOMINT_SANITIZE=ON \
	  -DPALOMINT_BUILD_BENCH=OFF -DPALOMINT_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  scripts/run-ctest $(BUILD)-sanitize $(JOBS) -LE slow

fuzz: setup
	@cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALOMINT_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DPALOMINT_BUILD_TESTS=OFF \
	  -DPALOMINT_BUILD_BENCH=OFF -DPALOMINT_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS)
	@scripts/fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done
	@for b in bench/*_bench.py; do echo "== $$b"; PALOMINT_BUILD_DIR=$(BUILD) .venv/bin/python $$b; done

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz $(BUILD)-wheel
