# Entry points for people: each target installs what it needs (as root on a
# Debian machine), configures with a CMake preset and runs.
JOBS ?= $(shell nproc)
PORT ?= 8080

.PHONY: all deps build test demo cluster-demo load asan tsan m32 package package-check bench \
	bench-bridge fuzz clean

all: build

deps:
	tools/install-deps.sh base e2e

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# The suite includes the tests against real Tomcat 10 instances (label
# "tomcat"): Tomcat and a JDK come on top of the build's packages, so
# `make build` and `make demo` stay free of Java. Chromium (label "browser")
# loads the AJP bridge's status page.
test: deps
	tools/install-deps.sh tomcat browser
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

# The load test (label "load", left out of `make test`): wrk against the
# running host and the sample engine.
load: deps
	tools/install-deps.sh load
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset load

# The plug-in serving the sample engine on 127.0.0.1:$(PORT), in the
# foreground (Ctrl-C stops it); the demo is laid out in build/default/demo.
demo: build
	tools/demo.sh build/default $(PORT)

# Two Tomcat instances with the probe application behind nshost, the plug-in
# and the AJP bridge on 127.0.0.1:$(PORT), in the foreground (Ctrl-C stops
# everything it started). It needs Tomcat and a JDK; `make demo` does not.
cluster-demo: deps
	tools/install-deps.sh tomcat
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target tomcat_cluster
	build/default/tools/cluster/tomcat_cluster -p $(PORT)

# The sanitizer runs leave out the Tomcat suite but for its smoke subset
# (label tomcat-smoke), which needs Tomcat too.
asan: deps
	tools/install-deps.sh tomcat
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	tools/install-deps.sh tomcat
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

m32:
	tools/install-deps.sh base m32
	cmake --preset m32
	cmake --build --preset m32 -j $(JOBS)
	ctest --preset m32

# Benchmarks of the default (release) build: Google Benchmark's table of
# medians over repetitions, then the summary of ratios and targets.
# BENCH_ARGS passes more options, e.g. BENCH_ARGS=--benchmark_filter=Base64.
BENCH_ARGS ?=
bench: deps
	tools/install-deps.sh bench
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target ns_bench
	build/default/bench/ns_bench --benchmark_repetitions=5 \
	  --benchmark_display_aggregates_only=true \
	  --benchmark_enable_random_interleaving=true $(BENCH_ARGS)

# The bridge against httpd + mod_jk, mod_proxy_ajp and mod_proxy_http in
# front of the same two Tomcat instances, and nshost against nginx; wrk on
# loopback, a table of medians (docs/PERFORMANCE.md). Not part of `make test`.
# BENCH_SECONDS, BENCH_ROUNDS, BENCH_CONNECTIONS, BENCH_THREADS tune it.
bench-bridge: deps
	tools/install-deps.sh tomcat bench-bridge
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target tomcat_cluster
	tools/bench-bridge.sh build/default

# The Debian package of the default build: build/default/ns-plugin_*.deb.
package: build
	tools/install-deps.sh package
	cmake --build --preset default --target package

# The install tests: a C consumer built against `cmake --install` output
# both ways, the settings tables of docs/CONFIGURATION.md, then the package
# installed on this machine (dpkg -i, as root) running bootcheck and the
# demo from the installed files; the package is removed again.
package-check: package
	ctest --preset default -R '^(install_consumer|configuration_doc_current)$$'
	tests/install/package_test.sh build/default/ns-plugin_*.deb

# libFuzzer over every harness in fuzz/ (clang), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 180
fuzz: deps
	tools/install-deps.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers
	tools/run-fuzzers.sh $(CURDIR)/build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
