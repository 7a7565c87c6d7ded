# The layers inside engine/. Fails when production code of one engine folder includes from an
# engine folder above its own (naming the file and the include), or when engine/ holds a folder
# that the order below does not place. The folders, lowest first:
#   kernel  <  search  <  server  <  update  <  index  <  ling  <  ngram  <  dispatch
# A folder includes from itself and the folders below it only, so no two folders include each
# other. engine/README.md says what each folder holds.
# Usage: cmake -DROOT=<source tree> -P check_engine_layers.cmake
include(${CMAKE_CURRENT_LIST_DIR}/includes.cmake)
set(order kernel search server update index ling ngram dispatch)

set(offenders "")
file(GLOB entries RELATIVE ${ROOT}/engine ${ROOT}/engine/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${ROOT}/engine/${entry})
    list(FIND order "${entry}" at)
    if(at EQUAL -1)
      list(APPEND offenders "engine/${entry}/: a folder without a place in the engine's layers")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/engine/*.cpp ${ROOT}/engine/*.h)
foreach(f ${files})
  if(NOT f MATCHES "^engine/([^/]+)/")
    continue()
  endif()
  set(folder "${CMAKE_MATCH_1}")
  list(FIND order "${folder}" own)
  if(own EQUAL -1)
    continue() # reported above
  endif()
  included_folders(${f} "engine/" includes targets)
  foreach(line target IN ZIP_LISTS includes targets)
    list(FIND order "${target}" at)
    if(at GREATER own)
      list(APPEND offenders "${f}: engine/${folder}/ includes from engine/${target}/, a layer above it: ${line}")
    endif()
  endforeach()
endforeach()
if(offenders)
  # Indented lines are printed as they are, one offender a line, never wrapped.
  string(REPLACE ";" "\n  " text "${offenders}")
  message(FATAL_ERROR "Engine layering broken:\n  ${text}")
endif()
message(STATUS "engine layers: ${ROOT}/engine checked")
