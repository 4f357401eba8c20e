# Shared build settings of our own targets.

set(ORVEX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wcast-align -Wformat=2)
if(ORVEX_WERROR)
  list(APPEND ORVEX_WARNINGS -Werror)
endif()

if(ORVEX_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${ORVEX_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

# Our own code: warnings (as errors in CI).
function(orvex_target_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ORVEX_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic $<$<BOOL:${ORVEX_WERROR}>:-Werror>>)
endfunction()

if(ORVEX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ORVEX_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()

# Library code: no exceptions, no RTTI, hidden symbols. In a fuzz build the library is
# instrumented for libFuzzer's coverage too; the fuzzer executables link the runtime.
function(orvex_library_settings target)
  orvex_target_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  if(ORVEX_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()
