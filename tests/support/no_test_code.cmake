# Fails when a program holds a symbol defined by the compiled test support:
# test code must never be linked into huemill or reseal.
#   cmake -DNM=... -DSUPPORT=<library> -DPROGRAMS=<a;b> -P no_test_code.cmake
execute_process(COMMAND ${NM} -C --defined-only ${SUPPORT} OUTPUT_VARIABLE support_symbols
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list ${SUPPORT}")
endif()
# Code and data of the support's own (not the inline or template copies it shares).
string(REGEX MATCHALL "\n[0-9a-f]+ [TtDdBbRr] [^\n]+" entries "\n${support_symbols}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\n[0-9a-f]+ . " "" name "${entry}")
  if(name MATCHES "^\\." OR name MATCHES "^_sub_[ID]_" OR name MATCHES "^__tcf_")
    continue()  # assembler labels, sanitizer constructors, MinGW's exit-time destructor stubs
  endif()
  list(APPEND names "${name}")
endforeach()
list(LENGTH names count)
if(count LESS 4)
  message(FATAL_ERROR "too few symbols read from ${SUPPORT}: ${count}")
endif()
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${NM} -C --defined-only ${program} OUTPUT_VARIABLE program_symbols
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list ${program}")
  endif()
  foreach(name IN LISTS names)
    string(FIND "${program_symbols}" " ${name}\n" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${program} holds test code: ${name}")
    endif()
  endforeach()
endforeach()
