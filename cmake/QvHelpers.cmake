# Build helpers shared by every folder.

macro(qv_setup_toolchain)
  if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
  endif()
  # The everyday build (and CI's) optimises as a Release build does, with debug
  # information: warnings that only full optimisation brings out show there
  # too, so a Release build keeps compiling without a build of its own.
  # Line tables only (-g1): backtraces, profiles and reports name each frame's
  # file and line, and the build costs about a quarter less than with full
  # debug information. A Debug build keeps everything a debugger shows.
  foreach(lang C CXX)
    string(REPLACE "-O2" "-O3" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
  add_compile_options(-Wall -Wextra -Werror -Wno-unused-parameter)
  # Every library's and program's sources are compiled eight at a time as one
  # unit (CMake's unity build): the headers, and the templates they bring, are
  # parsed and optimised once a batch instead of once a file, which about
  # halves a build from scratch (and the lint, which analyses the same units).
  # Helpers in anonymous namespaces therefore need names unique within their
  # library. -DQV_UNITY_BUILD=OFF compiles file by file, quicker when only
  # one file changes.
  if(QV_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports -Wrestrict inside std::string's own code once it
    # is inlined (GCC bug 105329 and its kin, fixed in GCC 13). Debug builds,
    # clang and newer GCC keep the check.
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict>)
  endif()
  # lld links the test programs several times faster than the default linker
  # (scripts/setup installs it); without it the default linker is used.
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)
  if(QV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  # Plug-ins are linked with every symbol resolved, so a missing one fails the
  # build rather than the load. Not under clang's sanitizers (the fuzz build
  # has them too, and its coverage hooks): clang puts their runtime in the
  # program only, and a module finds it there when loaded.
  set(QV_MODULE_NO_UNDEFINED -Wl,--no-undefined)
  if((QV_SANITIZE OR QV_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(QV_MODULE_NO_UNDEFINED "")
  endif()
  if(QV_SANITIZE)
    # The code under test at -O1, as the sanitizers advise: its tests run
    # several times faster than unoptimised, and the reports keep their stacks.
    # Line tables only (-g1): a report names each frame's file and line, and
    # the build and its links cost less than with full debug information.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -O1 -g1)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC's flow analysis sees through the sanitizers' checks poorly and
      # reports values inside the standard library (std::regex's states) as
      # maybe uninitialised; the plain build keeps the warning.
      add_compile_options(-Wno-maybe-uninitialized)
    endif()
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(QV_FUZZ)
    # Coverage for every library; the fuzzers themselves link libFuzzer. -O1
    # with line tables, as libFuzzer advises: full optimisation and debug
    # information would cost the build more than a bounded run gains.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -O1 -gline-tables-only)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(fuzz_all)
  endif()
  find_program(QV_CCACHE ccache)
  if(QV_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  endif()
endmacro()

# qv_module(<target> <file name>): a shared library (plug-in or library) that
# keeps the system's own file name, e.g. qv_module(QVLogger QVLogger.dll).
function(qv_module target filename)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${filename}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY QV_MODULES ${target})
endfunction()

# How long, in seconds, a test waits for something to happen before it takes
# it as lost (qvtest::kLostEventLimit, tests/environment), and how long listing
# a test program's tests may take. Only a fault may reach it, never a slow or
# busy machine; it stays well under a test's own time limit (300 s under
# scripts/test).
set(QV_TEST_LOST_EVENT_LIMIT_SECONDS 120)

# qv_test(<name> SOURCES ... LIBS ... [ENV VAR=set:value ...] [LABELS label ...]
#         [LOCALES C C.UTF-8] [CHILD_ONLY Suite.Test ...]):
# one GoogleTest executable, registered with CTest test by test; ENV adds
# environment changes; LABELS adds labels to the program's own name;
# LOCALES names the locales each test runs in (the C locale when not given);
# CHILD_ONLY names tests that only a copy of the program started by another
# test runs, kept out of the CTest listing.
#
# The ANSI code page follows the locale: 1252 in the C locale, UTF-8 in
# C.UTF-8, where most users' text travels. In the C locale a test keeps its
# name (Suite.Test); in C.UTF-8 it is registered once more as
# Suite.Test.utf8, with the label utf8 (`ctest -L utf8` runs only those,
# `ctest -LE utf8` only the C ones). The C run of such a test carries the label
# c-twin: `ctest -LE c-twin` runs every test once, a text test in C.UTF-8,
# where a character can take several bytes (the sanitizer stage of CI).
function(qv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS;LOCALES;CHILD_ONLY" ${ARGN})
  if(NOT T_LOCALES)
    set(T_LOCALES C)
  endif()
  set(extra_env "")
  foreach(item IN LISTS T_ENV)
    string(APPEND extra_env ";${item}")
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Run by hand, the program finds what CTest would hand it (tests/environment).
  target_link_libraries(${name} PRIVATE qv_test_environment)
  # A test program's own sources are compiled a few at a time as one unit
  # (the test framework's and the JSON library's headers parsed once, not once
  # a file) and without optimisation, in every build type: only the code
  # under test is optimised. Together they cut the tests' compile time about
  # fivefold. Helpers in a test program's files therefore need names of their
  # own (or a shared header), as if the files were one.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${name} PRIVATE -O0)
  if(QV_SANITIZE)
    # In the sanitizer build the code under test carries both sanitizers; a
    # test program's own sources (its checks, its fixtures, the test
    # framework's templates) only AddressSanitizer. Undefined-behaviour checks
    # on that template code doubled its compile time and watched nothing of ours.
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(filter "")
  if(T_CHILD_ONLY)
    list(JOIN T_CHILD_ONLY ":" child_only)
    set(filter TEST_FILTER "-${child_only}")
  endif()
  # Each test program gets its own registry folder with logging off, so no
  # test reads or writes the user's settings (the logger writes its defaults
  # on load), and the locale it runs in, so that the ANSI code page is the
  # same on every machine (QV_ANSI_CODEPAGE, which would override it, is
  # unset). The environment and the labels are set from an include file
  # because list values do not survive the discovery step.
  set(registry ${CMAKE_BINARY_DIR}/test-registry/${name})
  file(WRITE ${registry}/HKCU.reg
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n\"LoggingLevel\"=dword:00000000\n")
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_qv_environment.cmake)
  file(WRITE ${env_file} "")
  foreach(locale IN LISTS T_LOCALES)
    if(locale STREQUAL "C")
      set(suffix "")
      set(labels ${name} ${T_LABELS})
      if("C.UTF-8" IN_LIST T_LOCALES)
        list(APPEND labels c-twin)
      endif()
    elseif(locale STREQUAL "C.UTF-8")
      set(suffix ".utf8")
      set(labels ${name} ${T_LABELS} utf8)
    else()
      message(FATAL_ERROR "qv_test(${name}): no tests in the locale ${locale} (C or C.UTF-8)")
    endif()
    set(list_var ${name}${suffix}_TESTS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${QV_TEST_LOST_EVENT_LIMIT_SECONDS} ${filter}
                         TEST_SUFFIX "${suffix}" TEST_LIST ${list_var})
    file(APPEND ${env_file}
      "foreach(test IN LISTS ${list_var})\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT_MODIFICATION\n"
      "    \"QV_BIN_DIR=set:${QV_BIN_DIR};QV_SOURCE_DIR=set:${CMAKE_SOURCE_DIR};QV_REGISTRY_DIR=set:${registry};LC_ALL=set:${locale};QV_ANSI_CODEPAGE=unset:${extra_env}\")\n"
      "endforeach()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# One ready program folder per server plug-in: build/notes and build/exchange
# hold QVConfig, QVLogger.dll, QVServer.dll (the plug-in under that name),
# QVLink.dll, QVI18n.dll and its plug-in texts modules, all with $ORIGIN
# run paths.
function(qv_program_folders)
  set(common QVConfig QVLogger QVLinkPocketPC QVI18n QVI18nNotes QVI18nExchange)
  foreach(flavour notes exchange)
    if(flavour STREQUAL notes)
      set(server QVServerNotes)
    else()
      set(server QVServerExchange)
    endif()
    set(dir ${CMAKE_BINARY_DIR}/${flavour})
    file(MAKE_DIRECTORY ${dir})
    # Each copy is an output of its own that depends on its module's file, so
    # a build copies only what changed and is quiet when nothing did.
    set(outputs)
    foreach(t IN LISTS common server)
      if(NOT TARGET ${t})
        continue()
      endif()
      # Modules carry their file name in OUTPUT_NAME (qv_module); the program its target name.
      get_target_property(name ${t} OUTPUT_NAME)
      if(NOT name)
        set(name ${t})
      endif()
      if(t STREQUAL server)
        set(name QVServer.dll)
      endif()
      set(copy ${dir}/${name})
      add_custom_command(OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${t}> ${copy}
        DEPENDS ${t} $<TARGET_FILE:${t}>
        COMMENT "Program folder ${flavour}: ${name}"
        VERBATIM)
      list(APPEND outputs ${copy})
    endforeach()
    add_custom_target(program_folder_${flavour} ALL DEPENDS ${outputs})
  endforeach()
endfunction()

# qv_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, built only with
# -DQV_FUZZ=ON (clang). Sources live under fuzz/; binaries land in build-fuzz/fuzz.
function(qv_fuzzer name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_all ${name})
endfunction()

# qv_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program under bench/.
function(qv_benchmark name)
  if(NOT QV_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  # "bench/ratio_reporter.h": the ratio each program prints at the end.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
