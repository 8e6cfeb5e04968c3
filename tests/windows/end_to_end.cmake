# End to end: the real sorvendale.exe under Wine (tests/windows/end_to_end.py), its peers running
# natively on loopback. SORVENDALE_LINUX_BUILD names a Linux build of this source holding
# `sorvendale` (the reference for the texts both builds print alike) and `sorvendale-devserver`.
set(host_program ${SORVENDALE_LINUX_BUILD}/src/sorvendale)
set(host_devserver ${SORVENDALE_LINUX_BUILD}/src/tools/devserver/sorvendale-devserver)
if(NOT (CMAKE_CROSSCOMPILING_EMULATOR AND TARGET sorvendale AND SORVENDALE_LINUX_BUILD))
  return()
endif()
if(NOT EXISTS ${host_program} OR NOT EXISTS ${host_devserver})
  message(WARNING "no ${host_program} or ${host_devserver}: the end-to-end tests fail until they are built")
endif()
find_program(python3_program python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# Stand-ins for the programs sorvendale.exe starts (kdeconnect-cli.exe, the tray app), and the
# helper that puts the test CA into the prefix's ROOT store.
add_executable(fake_tool ${tests}/windows/fake_tool.cpp)
target_link_libraries(fake_tool PRIVATE shell32)
add_executable(trust_root ${tests}/windows/trust_root.cpp)
target_link_libraries(trust_root PRIVATE crypt32)

foreach(case version help errors connect doctor test-send pair kdeconnect run-dry-run run-kdeconnect
             service tls-files tls-root-store)
  add_test(NAME EndToEnd.${case}
    COMMAND ${python3_program} ${tests}/windows/end_to_end.py ${case}
      --wine ${CMAKE_CROSSCOMPILING_EMULATOR} --exe $<TARGET_FILE:sorvendale>
      --host-program ${host_program} --devserver ${host_devserver}
      --fake-tool $<TARGET_FILE:fake_tool> --trust-root $<TARGET_FILE:trust_root>
      --work ${CMAKE_BINARY_DIR}/end-to-end/${case})
  set_tests_properties(EndToEnd.${case} PROPERTIES TIMEOUT 240)
endforeach()
