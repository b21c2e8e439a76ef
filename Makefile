# The two commands of the README, and little else.
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	$(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: all deps configure run test ci bench install deb clean

all: configure
	cmake --build $(BUILD)

deps:
	@scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

run: all
	$(BUILD)/src/quillom

test: all
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300

# What CI checks, before a push: formatting, the build with warnings as errors
# and every test, clang-tidy, and the sanitizer suites (.ci/run).
ci:
	.ci/run

bench: all
	@for b in $(BUILD)/bench/bench_*; do case $$b in *_viewer|*_bare) continue;; esac; echo "== $$b"; $$b; done

install: all
	cmake --install $(BUILD)

# The Debian package, quillom_1.0-1_amd64.deb, in this directory.
deb: all
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/package
	cp $(BUILD)/package/quillom_*.deb .

clean:
	rm -rf $(BUILD)
