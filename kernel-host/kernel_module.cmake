# kernel_module(NAME n SOURCES s...)
# A module as the kernel would load it: its own shared object n.so, built
# freestanding (no C library, no C++ library, no exceptions, no RTTI) with
# only kernel-host/include on its path.  After linking, a check fails the
# build when the object reaches for any symbol the host services do not
# define.  Also makes n_direct, a static library of the same code, for
# tests that link the module straight into a host program; link it
# together with kernel_host (kernel_host_link), never two modules into one
# program.
set(KERNEL_HOST_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(kernel_module_flags target)
  target_include_directories(${target} PRIVATE ${KERNEL_HOST_DIR}/include)
  target_compile_options(${target} PRIVATE
    -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-stack-protector -fno-builtin
    -fno-asynchronous-unwind-tables)
  target_compile_definitions(${target} PRIVATE __KERNEL__ MODULE)
  # clang's function-type check compares type information, which module
  # code has none of.
  if(HOUSE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fno-sanitize=function)
  endif()
endfunction()

function(kernel_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES" ${ARGN})
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}_this_module.cc)
  set(KERNEL_MODULE_NAME ${M_NAME})
  configure_file(${KERNEL_HOST_DIR}/this_module.cc.in ${stub} @ONLY)

  add_library(${M_NAME} MODULE ${M_SOURCES} ${stub})
  set_target_properties(${M_NAME} PROPERTIES PREFIX "")
  kernel_module_flags(${M_NAME})
  # -Bsymbolic: the module's calls to its own functions stay inside it,
  # even in a host that exports the same names.
  target_link_options(${M_NAME} PRIVATE -nostdlib -Wl,-Bsymbolic)
  add_dependencies(${M_NAME} kernel_host)
  add_custom_command(TARGET ${M_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
            -DMODULE=$<TARGET_FILE:${M_NAME}>
            -DHOST=$<TARGET_FILE:kernel_host>
            -P ${KERNEL_HOST_DIR}/module_check.cmake
    VERBATIM)

  add_library(${M_NAME}_direct STATIC ${M_SOURCES} ${stub})
  kernel_module_flags(${M_NAME}_direct)
endfunction()

# kernel_host_link(target): a host program or test.  The whole host library
# goes in and its symbols are exported, so that a module loaded later finds
# every service, even those the program itself never calls.
function(kernel_host_link target)
  target_link_libraries(${target} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,kernel_host>")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
