# Warnings are errors on everything we write.
function(ns_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wformat=2 -Wcast-qual
    -Wnull-dereference -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>)
endfunction()

# Every file named *_test.cc below DIR becomes a GoogleTest executable of the
# same name, linked with the static core, the host layer and the test support
# library.
function(ns_add_unit_tests dir)
  if(NS_LAYOUT_ONLY)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ns_core ns_test_support GTest::gtest_main)
    if(TARGET nsapi_host)
      target_link_libraries(${name} PRIVATE nsapi_host)
    endif()
    ns_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
  endforeach()
endfunction()

# A shared library must resolve every symbol it uses at link time - except
# under clang's sanitizers, whose runtime lives in the executable (the
# fuzzers) and is found only when the library is loaded.
function(ns_no_undefined target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
