# A cross build's programs (Windows under Wine, ARM64 under qemu) write
# byte for byte the files of the native Linux build on the same inputs:
# huemill's tables for a few argument pairs, and a map resealed by each
# reseal.
#   cmake -DEMULATOR=<wine or qemu command> -DCROSS_HUEMILL=... -DCROSS_RESEAL=...
#         -DNATIVE_HUEMILL=... -DNATIVE_RESEAL=... -DEXAMPLES=... -DWORK=... -P same_tables.cmake
set(tables trans.tlu NORMAL.plu INVERSE.plu BEAST.plu WATER.plu SCOPE.plu GRAY.plu GRAYISH.plu)
file(REMOVE_RECURSE "${WORK}")

function(run folder)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${WORK}")  # removed even when the test fails
    message(FATAL_ERROR "${ARGN} in ${folder}: status ${status}\n${out}\n${err}")
  endif()
endfunction()

function(same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${a}" "${b}" RESULT_VARIABLE differ)
  if(differ)
    message(SEND_ERROR "${a} and ${b} differ")
  endif()
endfunction()

foreach(arguments "64;96" "256;170" "1;0" "33;255")
  string(REPLACE ";" "-" name "${arguments}")
  foreach(side native cross)
    file(MAKE_DIRECTORY "${WORK}/${name}/${side}")
    file(COPY "${EXAMPLES}/gloam.pal" "${EXAMPLES}/gamma.dat" DESTINATION "${WORK}/${name}/${side}")
  endforeach()
  run("${WORK}/${name}/native" "${NATIVE_HUEMILL}" ${arguments})
  run("${WORK}/${name}/cross" ${EMULATOR} "${CROSS_HUEMILL}" ${arguments})
  foreach(table IN LISTS tables)
    same("${WORK}/${name}/native/${table}" "${WORK}/${name}/cross/${table}")
  endforeach()
endforeach()

# A map: any payload with a wrong trailer; a table makes a good one.
foreach(side native cross)
  file(MAKE_DIRECTORY "${WORK}/maps/${side}")
  configure_file("${WORK}/64-96/native/NORMAL.plu" "${WORK}/maps/${side}/E1M1.MAP" COPYONLY)
  configure_file("${WORK}/64-96/native/trans.tlu" "${WORK}/maps/${side}/e1m2.map" COPYONLY)
endforeach()
run("${WORK}/maps/native" "${NATIVE_RESEAL}" E1M1 e1m2)
run("${WORK}/maps/cross" ${EMULATOR} "${CROSS_RESEAL}" E1M1 e1m2)
same("${WORK}/maps/native/E1M1.MAP" "${WORK}/maps/cross/E1M1.MAP")
same("${WORK}/maps/native/e1m2.map" "${WORK}/maps/cross/e1m2.map")
# And they did repair it.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/64-96/native/NORMAL.plu"
                "${WORK}/maps/cross/E1M1.MAP" RESULT_VARIABLE differ)
if(NOT differ)
  message(SEND_ERROR "reseal left E1M1.MAP as it was")
endif()
file(REMOVE_RECURSE "${WORK}")
