# cmake -DLIBRARY=... -DEXPORTED_NAMES=... -DNM=nm -P check_exports.cmake
# Fails unless the library's defined dynamic symbols equal the export list
# (EXPORTED_NAMES: the names the build read from it, one a line).
file(STRINGS ${EXPORTED_NAMES} expected)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" out_lines "${out}")
set(actual "")
foreach(line IN LISTS out_lines)
  # "<address> <type> <name>[@version]"; the version script adds no version.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
    list(APPEND actual ${CMAKE_MATCH_1})
  endif()
endforeach()

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  message(FATAL_ERROR "export list mismatch\n  missing from library: ${missing}\n  exported but not listed: ${extra}")
endif()
list(LENGTH expected n)
message(STATUS "${n} exported names match the list")
