.PHONY: test demo build clean fuzz package

# Configure, build and run the tests of both trees (native and Windows under Wine).
test:
	bash scripts/test.sh

# Run the main job on sample data.
demo:
	bash scripts/demo.sh

# Run every fuzz target for FUZZ_TIME seconds (default 60); crashes go to build-fuzz/fuzz/crashes.
FUZZ_TIME ?= 60
fuzz:
	bash scripts/fuzz.sh $(FUZZ_TIME)

# Linux packages (build/packages: .deb, .tar.gz) and the Windows installers
# (build-win/installers: lotmap-setup.exe, zdb-setup.exe, xmsg-setup.exe).
package:
	bash packaging/package.sh

build:
	cmake -S . -B build -G Ninja && cmake --build build

clean:
	rm -rf build build-win build-san build-fuzz
