# cmake -DCXX=<compiler> -DINCLUDES=<dir>|<dir>... -DWORK=<dir> -P utils_layer_check.cmake
# The utilities are compiled with INCLUDES, the include folders their build
# gives them. With those, the adapter's and the host's headers must not be
# found, while the utilities' own headers are.
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags "")
foreach(dir IN LISTS dirs)
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY ${WORK})

function(probe header expect_found)
  file(WRITE ${WORK}/probe.cc "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${WORK}/probe.cc
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(expect_found AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the utilities cannot include their own ${header}:\n${err}")
  elseif(NOT expect_found AND rc EQUAL 0)
    message(FATAL_ERROR "the utilities can include ${header}")
  elseif(NOT expect_found AND NOT err MATCHES "${header}: No such file")
    message(FATAL_ERROR "including ${header} failed otherwise than not found:\n${err}")
  endif()
endfunction()

probe(config_table.h TRUE)
probe(kel_records.h TRUE)
foreach(header ns_plugin_internal.h request_common.h host_table.h plugins_util.h nsapi.h
               host_api.h)
  probe(${header} FALSE)
endforeach()
