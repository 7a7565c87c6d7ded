# The layering checks of the source tree. Fails when production code (tests and fixtures are
# exempt):
#  (1) outside common/ and services/ includes an operating-system header;
#  (2) includes from a top folder above its own layer. The layers, lowest first:
#        common  <-  services  <-  platform, engine, formats, ngram, thesaurus, plugins
#                <-  programs  <-  demo, bench
#      Folders of one layer may include each other; nothing includes from tests/.
# Usage: cmake -DROOT=<source tree> -P check_layering.cmake
set(forbidden "unistd\\.h|fcntl\\.h|sys/|pthread\\.h|dlfcn\\.h|spawn\\.h|signal\\.h|netinet/|arpa/|netdb\\.h|dirent\\.h|semaphore\\.h|syslog\\.h|termios\\.h")

set(engine_layer platform engine formats ngram thesaurus plugins)
set(allowed_common common)
set(allowed_services common services)
foreach(top ${engine_layer})
  set(allowed_${top} common services ${engine_layer})
endforeach()
set(allowed_programs common services ${engine_layer} programs)
set(allowed_demo common services ${engine_layer} programs demo)
set(allowed_bench common services ${engine_layer} programs bench)
set(tops common services ${engine_layer} programs demo bench)
set(known ${tops} tests)

set(globs "")
foreach(top ${tops})
  list(APPEND globs ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.h)
endforeach()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${globs})

set(offenders "")
foreach(f ${files})
  string(REGEX MATCH "^[^/]+" top "${f}")
  if(NOT top STREQUAL "common" AND NOT top STREQUAL "services")
    file(STRINGS ${ROOT}/${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*<(${forbidden})")
    if(hits)
      list(APPEND offenders "${f}: system header: ${hits}")
    endif()
  endif()
  file(STRINGS ${ROOT}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
    list(FIND known "${target}" isKnown)
    list(FIND allowed_${top} "${target}" isAllowed)
    if(NOT isKnown EQUAL -1 AND isAllowed EQUAL -1)
      list(APPEND offenders "${f}: ${top}/ includes from ${target}/: ${line}")
    endif()
  endforeach()
endforeach()
if(offenders)
  string(REPLACE ";" "\n" text "${offenders}")
  message(FATAL_ERROR "Layering broken:\n${text}")
endif()
message(STATUS "layering: ${ROOT} checked")
