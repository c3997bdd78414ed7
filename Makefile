# make       builds both gauge modules, gaugehost and the contact sheet into dist/
# make test  builds everything and runs every test
# make bench measures the modules against their floors, and the page's latency
# make install PREFIX=DIR  installs gaugehost and the gauge kit into DIR (default /usr/local)
#
# Both first install the Debian packages they need (see docs/building.md).

BUILD      ?= build
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
NATIVE     := $(BUILD)/native
SANITIZED  := $(BUILD)/native-sanitized
NATIVE32   := $(BUILD)/native32-sanitized
CROSS      := $(BUILD)/win32

PACKAGES := make cmake g++ pkg-config \
            g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
            wine wine32:i386 \
            libfreetype-dev fonts-dejavu-core libstb-dev googletest \
            libboost-dev nlohmann-json3-dev libcli11-dev libjs-dygraphs libz-mingw-w64-dev \
            python3
# What the tests need beyond the build: a browser for the workbench page;
# clang, libFuzzer and the 32-bit libraries for the native 32-bit tree.
TEST_PACKAGES := chromium chromium-driver python3-selenium \
                 clang libfuzzer-14-dev libclang-rt-14-dev g++-multilib lib32stdc++-12-dev libc6-dev-i386 zlib1g:i386

# Waits for the build's Wine processes to end, for a minute at most; then
# ends whatever is left, so that nothing keeps the output of make open.
WINE_DONE = WINEPREFIX=$(abspath $(CROSS))/wineprefix timeout 60 wineserver -w || \
            WINEPREFIX=$(abspath $(CROSS))/wineprefix wineserver -k

.PHONY: all test bench install packages native cross clean
all: cross

packages:
	@sh cmake/ensure-packages.sh $(PACKAGES)

# The art tools run on this machine and draw the bitmaps the modules carry.
native: packages
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(NATIVE) -j $(JOBS)

cross: native
	cmake -S . -B $(CROSS) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
	      -DCMAKE_BUILD_TYPE=Release -DGAUGE_ART_TOOL=$(abspath $(NATIVE))/art/gauge_art \
	      -DGAUGE_PACK_TOOL=$(abspath $(NATIVE))/cmake/pe_pack/gauge_pe_pack \
	      -DGAUGE_PNG_BITMAP_TOOL=$(abspath $(NATIVE))/cmake/png_bitmap/gauge_png_bitmap
	cmake --build $(CROSS) -j $(JOBS)
	$(WINE_DONE)

# The art tools once more with AddressSanitizer and UBSan, and their tests;
# the host's Windows-free units built natively for 32-bit x86 with clang,
# sanitizers and libFuzzer, their tests and a short fuzzing run; then every
# test of the modules and the host under Wine.
test: cross
	@sh cmake/ensure-packages.sh $(TEST_PACKAGES)
	cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=Debug -DGAUGE_SANITIZE=ON
	cmake --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(NATIVE32) -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-clang.cmake \
	      -DGAUGE_TEST_MODULE_DIR=$(abspath $(CROSS))/test_modules
	cmake --build $(NATIVE32) -j $(JOBS)
	cd $(NATIVE32) && ctest --output-on-failure -j $(JOBS)
	cd $(CROSS) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(WINE_DONE); exit $$status

# gaugehost and the gauge kit into PREFIX (docs/building.md, "The gauge kit").
install: cross
	cmake --install $(NATIVE) --prefix "$(PREFIX)"
	cmake --install $(CROSS) --prefix "$(PREFIX)"

# Benchmarks against their floors, printed as one table (not part of test).
bench: cross
	@sh cmake/ensure-packages.sh $(TEST_PACKAGES)
	cmake --build $(CROSS) --target bench; status=$$?; \
	  $(WINE_DONE); exit $$status

clean:
	rm -rf $(BUILD) dist
