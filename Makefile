# The two commands of the README: `make run` and `make test`. Everything they need is installed
# or built on the way; a second run only rebuilds what changed.
SHELL := /bin/bash

export WINEPREFIX ?= $(CURDIR)/build/wineprefix
export WINEDEBUG ?= -all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES ?= mscoree,mshtml=

SQLITE_DEPS := build/deps
# The window `make run` opens: the 64-bit build, or win32 (the release) where Wine can run
# 32-bit programs.
BUILD ?= win64
# The release's tests are built where this machine runs 32-bit programs, and run there too.
TEST_WIN32 := $(shell bash scripts/runs-32-bit.sh >/dev/null 2>&1 && echo ON || echo OFF)

.PHONY: all deps build test run bench crash-states clean

all: build

deps:
	@bash scripts/install-deps.sh
	@bash scripts/fetch-sqlite.sh $(SQLITE_DEPS)

build/win32/build.ninja: | deps
	cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win32.cmake -DBUILD_TESTING=$(TEST_WIN32)

build/win64/build.ninja: | deps
	cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win64.cmake -DBUILD_TESTING=ON

build: deps build/win32/build.ninja build/win64/build.ninja
	cmake -S . -B build/win32 -DBUILD_TESTING=$(TEST_WIN32) >/dev/null
	cmake --build build/win32
	cmake --build build/win64

test: build
	bash scripts/run-tests.sh

run: build
	BUILD=$(BUILD) bash scripts/run-window.sh

bench: build
	bash bench/run.sh
	bash bench/memory.sh
	bash bench/window.sh

crash-states: build
	bash scripts/crash-states.sh

clean:
	rm -rf build/win32 build/win64
