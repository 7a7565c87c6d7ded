# Fails when the checked-in parse tables of the query input are not what the generator makes
# from the grammar file (the grammar was changed without regenerating them).
#
# Usage: cmake -DPYTHON=<python3> -DSRC=<engine/index folder> -DOUT=<scratch folder>
#              -P check_queryinput_tables.cmake
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${PYTHON}" "${SRC}/queryinput_gen.py" "${SRC}/queryinput.grammar" "${OUT}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "queryinput_gen.py failed: ${rc}")
endif()
foreach(f queryinput_tables.h queryinput_tables.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SRC}/${f}" "${OUT}/${f}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${f} is not generated from queryinput.grammar: run queryinput_gen.py")
  endif()
endforeach()
