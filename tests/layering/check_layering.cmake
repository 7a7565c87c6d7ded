# The layering checks of the source tree. Fails, naming each file, when
#  (1) production code outside common/ and services/ includes an operating-system header;
#  (2) a top folder includes from a folder that is not below its own layer. The layers, lowest
#      first (folders of one layer stand side by side and include none of each other):
#        0  common                  the common library
#        1  services, ngram         engine common services; the n-gram engine
#        2  formats, thesaurus      the format readers (over services); the thesaurus (over ngram)
#        3  platform                our own layers in place of outside components (the XML module
#                                   and the document library over formats, the thesaurus records
#                                   and plug-in over thesaurus)
#        4  engine, plugins         the search engine; the text-analysis plug-ins
#        5  programs                the server programs, tools and trace tool
#        6  demo, bench             the demonstration driver; the benchmarks
#      A folder may include its own files and those of every layer below; production code never
#      includes from tests/;
#  (3) a test outside tests/bench/ includes from bench/ (the tests of the product build on the
#      product and tests/support/, never on the benchmarks);
#  (4) code the server programs may load includes <iostream>: each such file makes every process
#      that loads it build the standard stream objects at start (about half a megabyte resident);
#      common/console/stdstreams.h gives the standard streams without them. Only the tools'
#      own code (programs/tools/, demo/, bench/) and the build's message generator may.
# Usage: cmake -DROOT=<source tree> -P check_layering.cmake
include(${CMAKE_CURRENT_LIST_DIR}/includes.cmake)
set(forbidden "unistd\\.h|fcntl\\.h|sys/|pthread\\.h|dlfcn\\.h|spawn\\.h|signal\\.h|netinet/|arpa/|netdb\\.h|dirent\\.h|semaphore\\.h|syslog\\.h|termios\\.h")

set(layer_0 common)
set(layer_1 services ngram)
set(layer_2 formats thesaurus)
set(layer_3 platform)
set(layer_4 engine plugins)
set(layer_5 programs)
set(layer_6 demo bench)
set(tops "")
foreach(rank RANGE 6)
  foreach(top ${layer_${rank}})
    set(rank_${top} ${rank})
    list(APPEND tops ${top})
  endforeach()
endforeach()
set(known ${tops} tests)

set(globs "")
foreach(top ${tops} tests)
  list(APPEND globs ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.h)
endforeach()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${globs})

set(offenders "")
foreach(f ${files})
  string(REGEX MATCH "^[^/]+" top "${f}")
  included_folders(${f} "" includes targets)
  if(top STREQUAL "tests")
    # Tests may include every folder; only the benchmarks are kept out of them (the fixture
    # trees of this check are test data, not tests).
    if(NOT f MATCHES "^tests/(bench|fixtures)/")
      foreach(line target IN ZIP_LISTS includes targets)
        if(target STREQUAL "bench")
          list(APPEND offenders "${f}: a test includes from bench/: ${line}")
        endif()
      endforeach()
    endif()
    continue()
  endif()
  if(NOT f MATCHES "^(programs/tools|demo|bench)/"
     AND NOT f STREQUAL "platform/messages/genmsg.cpp")
    file(STRINGS ${ROOT}/${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*<iostream>")
    if(hits)
      list(APPEND offenders "${f}: <iostream> in code the servers may load: ${hits}")
    endif()
  endif()
  if(NOT top STREQUAL "common" AND NOT top STREQUAL "services")
    file(STRINGS ${ROOT}/${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*<(${forbidden})")
    if(hits)
      list(APPEND offenders "${f}: system header: ${hits}")
    endif()
  endif()
  foreach(line target IN ZIP_LISTS includes targets)
    list(FIND known "${target}" isKnown)
    if(isKnown EQUAL -1 OR target STREQUAL top)
      continue()
    endif()
    if(target STREQUAL "tests")
      list(APPEND offenders "${f}: ${top}/ includes from tests/: ${line}")
    elseif(NOT rank_${target} LESS rank_${top})
      if(rank_${target} EQUAL rank_${top})
        set(how "beside it in layer ${rank_${top}}")
      else()
        set(how "above it in layer ${rank_${target}}")
      endif()
      list(APPEND offenders "${f}: ${top}/ (layer ${rank_${top}}) includes from ${target}/, ${how}: ${line}")
    endif()
  endforeach()
endforeach()
if(offenders)
  string(REPLACE ";" "\n" text "${offenders}")
  message(FATAL_ERROR "Layering broken:\n${text}")
endif()
message(STATUS "layering: ${ROOT} checked")
