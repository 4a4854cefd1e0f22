# Cross-compiles Trelliq for 64-bit Windows with Debian's mingw-w64 (posix
# thread model, needed by std::thread) into programs linked statically, so
# that they need no DLL beyond Windows' own.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRELLIQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRELLIQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELLIQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRELLIQ_MINGW_TRIPLET}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The header-only libraries (CLI11, nlohmann/json) are the build machine's own
# packages; a prefix of links to just them keeps every other header of the
# build machine away from the cross compiler.
set(TRELLIQ_HOST_HEADERS_PREFIX ${CMAKE_BINARY_DIR}/host-headers)
foreach(entry include/CLI include/nlohmann share/cmake/CLI11 share/cmake/nlohmann_json)
  if(EXISTS /usr/${entry} AND NOT EXISTS ${TRELLIQ_HOST_HEADERS_PREFIX}/${entry})
    get_filename_component(parent ${TRELLIQ_HOST_HEADERS_PREFIX}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK /usr/${entry} ${TRELLIQ_HOST_HEADERS_PREFIX}/${entry} SYMBOLIC)
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${TRELLIQ_MINGW_TRIPLET} ${TRELLIQ_HOST_HEADERS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run the programs under wine.
find_program(TRELLIQ_WINE wine)
if(TRELLIQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELLIQ_WINE})
endif()
