# Fails when production code outside common/ and services/ includes an operating-system header.
# Tests and the build machine's own tools are exempt.
set(forbidden "unistd\\.h|fcntl\\.h|sys/|pthread\\.h|dlfcn\\.h|spawn\\.h|signal\\.h|netinet/|arpa/|netdb\\.h|dirent\\.h|semaphore\\.h|syslog\\.h|termios\\.h")
file(GLOB_RECURSE files RELATIVE ${ROOT}
     ${ROOT}/engine/*.cpp ${ROOT}/engine/*.h ${ROOT}/formats/*.cpp ${ROOT}/formats/*.h
     ${ROOT}/plugins/*.cpp ${ROOT}/plugins/*.h ${ROOT}/ngram/*.cpp ${ROOT}/ngram/*.h
     ${ROOT}/thesaurus/*.cpp ${ROOT}/thesaurus/*.h ${ROOT}/programs/*.cpp ${ROOT}/programs/*.h
     ${ROOT}/platform/*.cpp ${ROOT}/platform/*.h)
set(offenders "")
foreach(f ${files})
  file(STRINGS ${ROOT}/${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*<(${forbidden})")
  if(hits)
    list(APPEND offenders "${f}: ${hits}")
  endif()
endforeach()
if(offenders)
  string(REPLACE ";" "\n" text "${offenders}")
  message(FATAL_ERROR "System headers outside common/ and services/:\n${text}")
endif()
message(STATUS "layering: ${CMAKE_CURRENT_LIST_FILE} checked")
