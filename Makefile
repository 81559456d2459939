# make demo [FILE=x.dta]   show the library at work
# make test                the engine's tests, then the package's [FILTER=regex for the latter]
# make test-r-next         the package's tests on the next R, in a Debian sid root made once per machine
# make test-r-debian13     the same on Debian 13's R, in a Debian trixie root
# make check               R CMD check on this R; make check-next and make check-debian13 on those
# make sanitize            both under ASan and UBSan, and the engine's under TSan
# make fuzz [FUZZ_SECONDS=60] [FUZZ_TARGETS=...]
# make interop             other implementations of Arrow read our cache files, and we theirs
# make bench [BENCH=...]   speed and memory, each beside its goal
# make shortages [ROADS=...] [ROADS_AT_ONCE=1] [LOW= HIGH= BELOW= ABOVE=]   each road under limits
#                          of address space about the least where it succeeds, in 2 MB steps (see
#                          bench/shortages/sweeps); make shortages-next on the next R
# make lint                the house rules, then clang-tidy with the checks of .clang-tidy
# make rules               the house rules alone, on the build: where each thing has its one place
# make docs                rewrite docs/routines.md from the comments of each routines.def
# make format              rewrite the sources in the house style
#
# Each target first installs the Debian packages that it lacks.

JOBS ?= $(shell getconf _NPROCESSORS_ONLN)
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(basename $(notdir $(wildcard tests/fuzz/*.cpp)))

# Each variant is built in a folder of its own under build/.
VARIANT ?= release
BUILD = $(CURDIR)/build/$(VARIANT)
# CMakeLists.txt reads this line too, so that the engine's build warns as the package's does.
WARNINGS = -Wall -Wextra -Wshadow -Werror
CHECKED = -O1 -g1 -fno-omit-frame-pointer -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS
FLAGS.release = -O3
FLAGS.asan = $(CHECKED) -fsanitize=address,undefined,float-cast-overflow
FLAGS.tsan = $(CHECKED) -fsanitize=thread
FLAGS.fuzz = $(CHECKED) -fsanitize=address,undefined,fuzzer-no-link
FLAGS = $(FLAGS.$(VARIANT)) $(WARNINGS)
CMAKE_OPTIONS.fuzz = -DCMAKE_CXX_COMPILER=clang++ -DQUARVEL_FUZZ=ON

# R itself is not instrumented, so the runtime has to be loaded ahead of it.
R_ENV.asan = LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
             ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
# The engine's tests see what the C library does where there is no room: a null, not an abort.
TEST_ENV.asan = ASAN_OPTIONS=allocator_may_return_null=1
TEST_ENV.tsan = TSAN_OPTIONS=allocator_may_return_null=1
# A background job inherits SIGINT as ignored, which a newer R respects and the tests cannot bear.
RSCRIPT = env --default-signal=INT LC_ALL=C.UTF-8 R_LIBS=$(BUILD)/library $(R_ENV.$(VARIANT)) Rscript --vanilla

CPP_FILES = $(shell find src tests -name objects -prune -o -name node_modules -prune -o \
              \( -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -print)

.PHONY: demo install core test test-core test-r test-libraries test-r-next check check-next \
        test-r-debian13 check-debian13 sanitize fuzz interop bench shortages shortages-next lint \
        rules docs format format-check clean

demo: install
	$(RSCRIPT) inst/examples/demo.R $(FILE)

install:
	@tools/need package
	@mkdir -p $(BUILD)/library
	@MAKEFLAGS='-s -j$(JOBS)' QUARVEL_OBJECTS=../build/$(VARIANT)/objects QUARVEL_FLAGS='$(FLAGS)' \
	  R CMD INSTALL --no-test-load --library=$(BUILD)/library .

core:
	@tools/need core
	@cmake -S . -B $(BUILD)/core -G Ninja --log-level=WARNING -DCMAKE_CXX_FLAGS='$(FLAGS.$(VARIANT))' \
	  $(CMAKE_OPTIONS.$(VARIANT))
	@cmake --build $(BUILD)/core -j $(JOBS)

test: test-core test-r

test-core: core
	$(TEST_ENV.$(VARIANT)) $(BUILD)/core/core_tests --gtest_brief=1

test-r: test-libraries
	@tools/need r-tests
	QUARVEL_TEST_LIBRARIES=$(BUILD)/test-libraries $(RSCRIPT) tools/run_tests.R '$(FILTER)'

test-libraries: install
	@$(MAKE) -s -j$(JOBS) -C tests/libraries BUILD=$(BUILD) FLAGS='$(FLAGS)'

# Each runs this Makefile's target of the same name in a copy of the checkout inside the root.
test-r-next check-next:
	@tools/need debian-root
	@tools/r_root sid JOBS=$(JOBS) $(@:-next=) FILTER='$(FILTER)'

test-r-debian13 check-debian13:
	@tools/need debian-root
	@tools/r_root trixie JOBS=$(JOBS) $(@:-debian13=) FILTER='$(FILTER)'

# The tests run anyway, with the test libraries that a check cannot build; it fails on a warning,
# and on a call into R outside its API for packages but for those that tools/unreplaced_calls lists.
check:
	@tools/need package
	@tools/need r-tests
	@rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	@cd $(BUILD)/check && R CMD build --no-build-vignettes $(CURDIR) >build.log 2>&1 || \
	  { cat build.log; exit 1; }
	@cd $(BUILD)/check && MAKEFLAGS=-j$(JOBS) _R_CHECK_FORCE_SUGGESTS_=false \
	  R CMD check --no-manual --no-tests quarvel_*.tar.gz >check.log 2>&1 || { cat check.log; exit 1; }
	@tools/check_status $(BUILD)/check/quarvel.Rcheck/00check.log
	@tools/api_calls $(BUILD)/check/quarvel.Rcheck/quarvel/libs/quarvel.so

sanitize:
	$(MAKE) VARIANT=asan test
	$(MAKE) VARIANT=tsan test-core

fuzz:
	@tools/need fuzz
	@$(MAKE) VARIANT=fuzz core
	tools/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

interop: install
	@tools/need interop
	@cd tests/interop && npm install --loglevel=error --no-package-lock --no-audit --no-fund --ignore-scripts
	@rm -rf $(BUILD)/interop && mkdir -p $(BUILD)/interop
	$(RSCRIPT) tests/interop/save_files.R $(BUILD)/interop
	node tests/interop/check_files.mjs $(BUILD)/interop
	node tests/interop/write_files.mjs $(BUILD)/interop
	tests/interop/run_pyarrow.sh $(BUILD)/interop
	$(RSCRIPT) tests/interop/read_files.R $(BUILD)/interop

bench: test-libraries
	@tools/need r-tests
	@tools/need bench
	QUARVEL_TEST_LIBRARIES=$(BUILD)/test-libraries $(RSCRIPT) bench/run.R $(BENCH)

ROADS_AT_ONCE ?= 1
SWEEP_RANGE = LOW='$(LOW)' HIGH='$(HIGH)' BELOW='$(BELOW)' ABOVE='$(ABOVE)'
shortages: install
	QUARVEL_LIBRARY=$(BUILD)/library ROADS_AT_ONCE=$(ROADS_AT_ONCE) $(SWEEP_RANGE) \
	  bench/shortages/sweeps $(BUILD)/shortages $(ROADS)

shortages-next:
	@tools/need debian-root
	@tools/r_root sid JOBS=$(JOBS) shortages ROADS='$(ROADS)' ROADS_AT_ONCE=$(ROADS_AT_ONCE) \
	  $(SWEEP_RANGE)

lint: rules core
	@tools/need package
	@tools/need lint
	@find src -name '*.cpp' | xargs -P $(JOBS) -I FILE clang-tidy --quiet FILE -- -std=c++20 -w \
	  -fno-caret-diagnostics -Isrc -isystem $(BUILD)/core/generated \
	  $$(R CMD config --cppflags | sed 's/-I/-isystem /g')

# Judged on the build's own facts: the package's objects, the dependency files beside them, and the
# syntax tree through clang-query; each rule is seen to refuse breaches planted in a copy of the
# tree, and to let look-alikes pass.
rules: install
	@tools/need rules
	@JOBS=$(JOBS) tools/rules $(BUILD)/objects

docs:
	@tools/need package
	Rscript tools/routine_reference.R > docs/routines.md

format:
	@tools/need format
	@clang-format -i $(CPP_FILES)

format-check:
	@tools/need format
	@clang-format --dry-run --Werror $(CPP_FILES)

clean:
	rm -rf build
	./cleanup
