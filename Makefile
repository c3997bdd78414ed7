# make       builds both gauge modules, gaugehost and the contact sheet into dist/
# make test  builds everything and runs every test
# make bench measures the modules against their floors
#
# Both first install the Debian packages they need (see the README).

BUILD      ?= build
JOBS       ?= $(shell nproc)
NATIVE     := $(BUILD)/native
SANITIZED  := $(BUILD)/native-sanitized
CROSS      := $(BUILD)/win32

PACKAGES := make cmake g++ pkg-config \
            g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
            wine wine32:i386 \
            libfreetype-dev fonts-dejavu-core libstb-dev googletest \
            libboost-dev nlohmann-json3-dev libcli11-dev
# What the tests need beyond the build: a browser for the workbench page.
TEST_PACKAGES := chromium chromium-driver python3-selenium

# Waits for the build's Wine processes to end, for a minute at most; then
# ends whatever is left, so that nothing keeps the output of make open.
WINE_DONE = WINEPREFIX=$(abspath $(CROSS))/wineprefix timeout 60 wineserver -w || \
            WINEPREFIX=$(abspath $(CROSS))/wineprefix wineserver -k

.PHONY: all test bench packages native cross clean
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
	      -DGAUGE_PACK_TOOL=$(abspath $(NATIVE))/cmake/pe_pack/gauge_pe_pack
	cmake --build $(CROSS) -j $(JOBS)
	$(WINE_DONE)

# The art tools once more with AddressSanitizer and UBSan, and their tests;
# then every test of the modules and the host under Wine.
test: cross
	@sh cmake/ensure-packages.sh $(TEST_PACKAGES)
	cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=Debug -DGAUGE_SANITIZE=ON
	cmake --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS)
	cd $(CROSS) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(WINE_DONE); exit $$status

# Benchmarks against their floors, printed as one table (not part of test).
bench: cross
	cmake --build $(CROSS) --target bench; status=$$?; \
	  $(WINE_DONE); exit $$status

clean:
	rm -rf $(BUILD) dist
