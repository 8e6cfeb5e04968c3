# Runs the probe program under Wine, on a pseudo-terminal (PTY=1, through `script`, so Wine
# gives it a console of the terminal) or without any terminal, and compares what the probe
# wrote to its result file with EXPECT.
#   cmake -DWINE=... -DPROBE=... -DMODE=console|nested -DPTY=0|1 -DEXPECT=... -DOUT=... -P this
set(out ${OUT})
file(REMOVE ${out})
set(ENV{SORVENDALE_PROBE_MODE} ${MODE})
get_filename_component(out_name ${out} NAME)
set(ENV{SORVENDALE_PROBE_OUT} ${out_name})
get_filename_component(out_dir ${out} DIRECTORY)
if(PTY)
  find_program(script_program script REQUIRED)
  execute_process(COMMAND ${script_program} -qec "'${WINE}' '${PROBE}'" /dev/null
    WORKING_DIRECTORY ${out_dir} INPUT_FILE /dev/null OUTPUT_QUIET TIMEOUT 60 RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${WINE} ${PROBE}
    WORKING_DIRECTORY ${out_dir} INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET TIMEOUT 60 RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "probe ended with ${rc}")
endif()
file(READ ${out} got)
string(STRIP "${got}" got)
if(NOT got STREQUAL EXPECT)
  message(FATAL_ERROR "expected \"${EXPECT}\", the probe wrote \"${got}\"")
endif()
