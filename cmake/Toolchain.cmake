# Compiler, linker and sanitizer settings shared by every target through the
# interface library orvane_options.
add_library(orvane_options INTERFACE)
target_compile_options(orvane_options INTERFACE
  -Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
if(ORVANE_WERROR)
  target_compile_options(orvane_options INTERFACE -Werror)
  # GCC 12 at -O3 warns about overlapping copies and frees inside the
  # standard library's own string code; they stay warnings there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(orvane_options INTERFACE
      $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=free-nonheap-object>)
  endif()
endif()

find_program(ORVANE_CCACHE ccache)
if(ORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVANE_CCACHE})
endif()

find_program(ORVANE_MOLD mold)
if(ORVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(ORVANE_SANITIZE)
  string(REPLACE ";" "," _orvane_san "${ORVANE_SANITIZE}")
  add_compile_options(-fsanitize=${_orvane_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_orvane_san})
  # Sanitizers see individual blocks only when the pools step aside.
  set(ORVANE_PLAIN_MALLOC ON CACHE BOOL "" FORCE)
endif()
