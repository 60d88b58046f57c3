# ns_add_test(<name> SOURCES <src>... [LIBS <target>...] [LABELS <label>...]
#             [DOUBLES] [SCRIPTED_ENGINE])
# The one way a GoogleTest executable becomes a test: built from its
# sources, linked with LIBS, the test support library and gtest_main, run by
# ctest under its own name. DOUBLES: the test loads the test-double libraries
# of tests/doubles; SCRIPTED_ENGINE: it loads the scripted engine of
# tests/scripted_engine (both get the libraries' paths and build after them).
function(ns_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DOUBLES;SCRIPTED_ENGINE" "" "SOURCES;LIBS;LABELS")
  if(NS_LAYOUT_ONLY)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} ns_test_support GTest::gtest_main)
  if(arg_DOUBLES)
    target_link_libraries(${name} PRIVATE ns_test_doubles)
  endif()
  if(arg_SCRIPTED_ENGINE)
    target_link_libraries(${name} PRIVATE ns_test_scripted_engine)
  endif()
  ns_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()
