# Runs the two demos on the shipped data and writes their output to OUTPUT, to be printed as one
# block once the build is done; a failing demo stops the build with its stderr.
cmake_minimum_required(VERSION 3.20)

function(run_demo program)
  execute_process(COMMAND ${program} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} ${ARGN} failed (exit status ${status}):\n${err}")
  endif()
  set(text "${text}${out}\n" PARENT_SCOPE)
endfunction()

set(text "\nThe demo: examples/superpose, then examples/trajectory, on examples/data\n\n")
run_demo(${SUPERPOSE} data/butane-anti.xyz data/butane-gauche.xyz)
run_demo(${TRAJECTORY} data/butane-anti.xyz data/butane-torsion-scan.xyz)
file(WRITE ${OUTPUT} "${text}")
