# Thin driver over CMake. `make run` builds an optimised valuebench and runs
# it (switches through ARGS=...); `make test` builds and runs the tests in the
# normal, address/undefined-sanitizer and thread-sanitizer builds, checks the
# lock annotations with clang, builds an outside project against the
# installed library, and fuzzes the readers for a bounded time.
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_GEN = -G Ninja

.PHONY: run test deps bench build-release build-test build-sanitize build-tsan build-tsa clean

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build/release -j $(JOBS) --target valuebench

run: build-release
	./build/release/valuebench $(ARGS)

bench: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build/release -j $(JOBS) --target tarn_bench
	./build/release/tarn_bench $(ARGS)

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BENCH=OFF >/dev/null
	cmake --build build/test -j $(JOBS)

build-sanitize: deps
	cmake -S . -B build/sanitize $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON -DTARN_BENCH=OFF >/dev/null
	cmake --build build/sanitize -j $(JOBS)

build-tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_TSAN=ON -DTARN_BENCH=OFF >/dev/null
	cmake --build build/tsan -j $(JOBS)

# The library alone, with clang's thread-safety analysis as errors.
build-tsa: deps
	CC=clang CXX=clang++ cmake -S . -B build/tsa $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DTARN_THREAD_SAFETY=ON -DTARN_TESTS=OFF -DTARN_TOOLS=OFF -DTARN_BENCH=OFF >/dev/null
	cmake --build build/tsa -j $(JOBS) --target tarn

test: build-test build-sanitize build-tsan build-tsa
	cd build/test && ctest -j $(JOBS) --output-on-failure
	cd build/sanitize && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest -j $(JOBS) --output-on-failure
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest -j $(JOBS) --output-on-failure -L threads
	scripts/check-install build/test
	scripts/run-fuzz

clean:
	rm -rf build
