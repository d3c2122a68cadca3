.PHONY: test demo build clean

# Configure, build and run the tests of both trees (native and Windows under Wine).
test:
	bash scripts/test.sh

# Run the main job on sample data.
demo:
	bash scripts/demo.sh

build:
	cmake -S . -B build -G Ninja && cmake --build build

clean:
	rm -rf build build-win
