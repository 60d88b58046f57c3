# Warnings are errors on everything we write.
function(ns_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wformat=2 -Wcast-qual
    -Wnull-dereference -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>)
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
