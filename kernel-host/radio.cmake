# The services the radio driver adds to the host: the simulated clock with
# timers and wait queues, port I/O with region bookkeeping, the caller's
# memory for copies, the Video4Linux registry, and the simulated Cadet card.
add_library(kernel_host_radio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/simclock.cc
  ${CMAKE_CURRENT_LIST_DIR}/portio.cc
  ${CMAKE_CURRENT_LIST_DIR}/usermem.cc
  ${CMAKE_CURRENT_LIST_DIR}/v4l.cc
  ${CMAKE_CURRENT_LIST_DIR}/cadet_card.cc)
target_include_directories(kernel_host_radio PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(kernel_host_radio PROPERTIES POSITION_INDEPENDENT_CODE ON)
house_code(kernel_host_radio)

house_test(NAME kernel_host_radio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/simclock_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/hostio_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/cadet_card_test.cc
  LIBS kernel_host_radio)
