# What the MinGW-w64 toolchain files share; each sets QUENDRAL_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR for its Windows target, then includes this file.
if(NOT QUENDRAL_MINGW_TRIPLE)
  message(FATAL_ERROR "Use a toolchain file for one target, such as cmake/mingw-w64-x86_64.cmake")
endif()
set(CMAKE_SYSTEM_NAME Windows)

# Clang and lld rather than MinGW's GCC and ld: they build Control Flow Guard into the programs
# and mark them CET shadow-stack compatible, which Debian 12's GCC and binutils cannot (see
# windows_programs.cmake). Headers and runtime stay Debian's MinGW-w64 and GCC's, those of the
# posix thread model: GoogleTest needs std::mutex, which GCC 12's win32 model lacks. The tool
# starts no thread, and -static below keeps winpthread out of the import table. This is the one
# place the compiler and linker are chosen, for both Windows targets.
find_program(CMAKE_CXX_COMPILER NAMES clang++-16 REQUIRED)
find_program(CMAKE_C_COMPILER NAMES clang-16 REQUIRED)
# The load configuration that Control Flow Guard needs is written in assembler.
find_program(CMAKE_ASM_COMPILER NAMES clang-16 REQUIRED)
find_program(QUENDRAL_LLD NAMES ld.lld-16 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${QUENDRAL_MINGW_TRIPLE})
set(CMAKE_C_COMPILER_TARGET ${QUENDRAL_MINGW_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${QUENDRAL_MINGW_TRIPLE})
# Clang does not find GCC's runtime by itself: Debian names its folder after the thread model
# (12-posix), which Clang does not read as a GCC version.
set(QUENDRAL_MINGW_GCC_LIB /usr/lib/gcc/${QUENDRAL_MINGW_TRIPLE}/12-posix)
if(NOT EXISTS ${QUENDRAL_MINGW_GCC_LIB}/libstdc++.a)
  message(FATAL_ERROR "${QUENDRAL_MINGW_GCC_LIB}: no GCC runtime for ${QUENDRAL_MINGW_TRIPLE} "
                      "(Debian: g++-mingw-w64-x86-64 or g++-mingw-w64-i686)")
endif()
set(CMAKE_CXX_FLAGS_INIT "-isystem ${QUENDRAL_MINGW_GCC_LIB}/include/c++ \
-isystem ${QUENDRAL_MINGW_GCC_LIB}/include/c++/${QUENDRAL_MINGW_TRIPLE} \
-isystem ${QUENDRAL_MINGW_GCC_LIB}/include/c++/backward")
find_program(CMAKE_RC_COMPILER NAMES ${QUENDRAL_MINGW_TRIPLE}-windres REQUIRED)
# Makes the WS2_32 import library from the target's .def in Quendral/.
find_program(CMAKE_DLLTOOL NAMES ${QUENDRAL_MINGW_TRIPLE}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENDRAL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: the compiler's own runtime goes inside it, so it imports nothing
# but Windows' system DLLs (on 32-bit, no libgcc_s_dw2-1.dll either).
# -B and -L find GCC's start and end files and its runtime libraries; -pthread links
# winpthread, which GCC's driver does by itself for the posix thread model and Clang's does not.
set(CMAKE_EXE_LINKER_FLAGS_INIT "--ld-path=${QUENDRAL_LLD} -B${QUENDRAL_MINGW_GCC_LIB}/ \
-L${QUENDRAL_MINGW_GCC_LIB} -static -static-libgcc -static-libstdc++ -pthread")

# CTest runs the test programs under the Wine of the target's width, in a prefix of the
# build's own that the runner makes on first use. An emulator given on the command line wins.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(QUENDRAL_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine_run.sh
                         ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENDRAL_WINE_RUN} --target ${CMAKE_SYSTEM_PROCESSOR}
                                    ${CMAKE_BINARY_DIR}/wineprefix)
endif()
