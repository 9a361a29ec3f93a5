# Fails when the module object MODULE needs a symbol that the host library
# HOST does not define: module code may use the kernel's services only,
# never the C or C++ library.  Allowed besides: the sanitizers' run-time
# hooks in sanitizer builds and the coverage counters of fuzz builds, and
# the block copy/fill routines the compiler itself emits (the kernel
# supplies those too).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE r1)
execute_process(COMMAND ${NM} -g --defined-only ${HOST}
                OUTPUT_VARIABLE defined RESULT_VARIABLE r2)
if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0)
  message(FATAL_ERROR "module check: nm failed on ${MODULE} or ${HOST}")
endif()
string(REGEX MATCHALL "[^\n]+" def_lines "${defined}")
set(host_symbols "")
foreach(line IN LISTS def_lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    list(APPEND host_symbols ${CMAKE_MATCH_1})
  endif()
endforeach()
string(REGEX MATCHALL "[^\n]+" und_lines "${undefined}")
set(bad "")
foreach(line IN LISTS und_lines)
  if(NOT line MATCHES "^ *([Uw]) ([^ ]+)$")
    continue()
  endif()
  set(sym ${CMAKE_MATCH_2})
  string(REGEX REPLACE "@.*" "" sym "${sym}")
  if(sym IN_LIST host_symbols)
    continue()
  endif()
  if(sym MATCHES "^__(asan|ubsan|sanitizer|lsan|sancov)_" OR
     sym MATCHES "^(memcpy|memset|memmove|memcmp)$")
    continue()
  endif()
  list(APPEND bad ${sym})
endforeach()
if(bad)
  file(REMOVE ${MODULE})
  message(FATAL_ERROR "module ${MODULE} uses symbols no kernel service "
                      "provides: ${bad}")
endif()
