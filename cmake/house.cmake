# The few patterns every component folder uses, so that they all build,
# test, fuzz and benchmark the same way.

# Program and library code: no exceptions, no RTTI.
function(house_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# The status private-net exits with when it cannot make a namespace.
set(HOUSE_SKIP_STATUS 77)
set(HOUSE_PRIVATE_NET ${CMAKE_SOURCE_DIR}/test-support/private-net)

# The cases of a GoogleTest executable run through private-net (the
# listing of its cases runs as it is).
function(house_private_net target private_net rpcbind)
  if(rpcbind)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${HOUSE_PRIVATE_NET};--rpcbind")
  elseif(private_net)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${HOUSE_PRIVATE_NET}")
  endif()
endfunction()

# house_test(NAME n SOURCES s... [LIBS l...] [PRIVATE_NET] [RPCBIND]
#            [PROPERTIES p v ...])
# A GoogleTest executable whose cases become ctest tests one by one.
# PROPERTIES are set on each case (e.g. RESOURCE_LOCK name).
# PRIVATE_NET runs each case under test-support/private-net: a network
# namespace of its own with loopback up, so fixed ports are free and no
# server of the host answers; RPCBIND (which implies PRIVATE_NET) adds a
# portmapper of its own there.  Where no namespace can be made the case is
# skipped with the reason.
# Cases of a suite whose name ends in "Slow" wait on real time (idle exits,
# protocol time-outs): they are labelled slow instead of unit, so that
# `ctest -LE 'bench|slow'` is the quick set while working.  Every case has a
# time-out, so one hang cannot eat a whole run.
function(house_test)
  cmake_parse_arguments(T "PRIVATE_NET;RPCBIND" "NAME"
                        "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support
                        GTest::gtest_main GTest::gmock)
  house_private_net(${T_NAME} "${T_PRIVATE_NET}" "${T_RPCBIND}")
  if(T_PRIVATE_NET OR T_RPCBIND)
    list(APPEND T_PROPERTIES SKIP_RETURN_CODE ${HOUSE_SKIP_STATUS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-*Slow.*:*Slow/*"
                       PROPERTIES LABELS unit TIMEOUT 120 ${T_PROPERTIES})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
                       TEST_FILTER "*Slow.*:*Slow/*"
                       PROPERTIES LABELS slow TIMEOUT 400
                                  ${T_PROPERTIES})
endfunction()

# house_fuzz(NAME n SOURCES s... [LIBS l...] CORPUS dir)
# A libFuzzer target (LLVMFuzzerTestOneInput).  In ordinary builds it is
# linked with a small driver that replays every file of the corpus, and
# that replay is a test; with HOUSE_FUZZ it links libFuzzer for real
# fuzzing (make fuzz).
function(house_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(HOUSE_FUZZ)
    # The libraries it reaches carry coverage already (see HOUSE_FUZZ in
    # the top CMakeLists.txt).
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${F_NAME} PRIVATE fuzz_replay)
    add_test(NAME ${F_NAME}.corpus COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(${F_NAME}.corpus PROPERTIES LABELS fuzz)
  endif()
endfunction()

# house_bench(NAME n SOURCES s... [LIBS l...])
# A Google Benchmark executable, run by make bench (label bench), never by
# make check.
function(house_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  add_test(NAME ${B_NAME} COMMAND ${B_NAME} ${B_ARGS})
  set_tests_properties(${B_NAME} PROPERTIES LABELS bench RUN_SERIAL TRUE)
endfunction()

# house_bench_script(NAME n COMMAND c... [PRIVATE_NET] [RPCBIND])
# A benchmark that is a script (comparisons against sort, ...).
# PRIVATE_NET and RPCBIND as for house_test.
function(house_bench_script)
  cmake_parse_arguments(B "PRIVATE_NET;RPCBIND" "NAME" "COMMAND" ${ARGN})
  if(B_RPCBIND OR B_PRIVATE_NET)
    # A target named first is found by add_test only when it comes first.
    list(POP_FRONT B_COMMAND program)
    if(TARGET ${program})
      set(program $<TARGET_FILE:${program}>)
    endif()
    set(wrap ${HOUSE_PRIVATE_NET})
    if(B_RPCBIND)
      list(APPEND wrap --rpcbind)
    endif()
    set(B_COMMAND ${wrap} ${program} ${B_COMMAND})
  endif()
  add_test(NAME ${B_NAME} COMMAND ${B_COMMAND})
  set_tests_properties(${B_NAME} PROPERTIES LABELS bench RUN_SERIAL TRUE)
  if(B_RPCBIND OR B_PRIVATE_NET)
    set_tests_properties(${B_NAME} PROPERTIES
                         SKIP_RETURN_CODE ${HOUSE_SKIP_STATUS})
  endif()
endfunction()

# house_man(PAGE...)
# Manual pages, each named NAME.SECTION.  The installed paths are filled in
# where a page says @BINDIR@, @SBINDIR@, @SYSCONFDIR@, @MODULEDIR@,
# @DOCDIR@, @DATADIR@ or @UNITDIR@, so a /usr/local install documents
# /usr/local.  Each page is installed gzipped in its section and linted with
# mandoc -Tlint by make check (test man.lint.NAME.SECTION).
set(HOUSE_MODULEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/quellar-tools/modules)
set(HOUSE_DOCDIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/quellar-tools)
set(HOUSE_DATADIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/quellar-tools)
set(HOUSE_UNITDIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
find_program(HOUSE_MANDOC mandoc)
function(house_man)
  set(BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
  set(SBINDIR ${CMAKE_INSTALL_FULL_SBINDIR})
  set(SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
  set(MODULEDIR ${HOUSE_MODULEDIR})
  set(DOCDIR ${HOUSE_DOCDIR})
  set(DATADIR ${HOUSE_DATADIR})
  set(UNITDIR ${HOUSE_UNITDIR})
  foreach(page ${ARGN})
    get_filename_component(name ${page} NAME)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
    configure_file(${page} ${out} @ONLY)
    add_custom_command(OUTPUT ${out}.gz
                       COMMAND gzip -9nc ${out} > ${out}.gz
                       DEPENDS ${out} VERBATIM)
    add_custom_target(man.${name} ALL DEPENDS ${out}.gz)
    install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    if(HOUSE_MANDOC)
      add_test(NAME man.lint.${name}
               COMMAND ${HOUSE_MANDOC} -Tlint -Wwarning ${out})
      set_tests_properties(man.lint.${name} PROPERTIES LABELS unit)
    endif()
  endforeach()
endfunction()
