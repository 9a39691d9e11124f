# What every Windows program of the build shares: WS2_32 bound by ordinal, a link that gives the
# same exe from any build folder, and the mitigations Windows offers. Included before the
# programs and their libraries are defined, so that the options reach all of them, the tests'
# included.

# The import library, made from the target's .def by the toolchain's own tool: with NONAME
# ordinals the exe's import table names no Windows Sockets function. quendral_ws2_32 stands
# for it in target_link_libraries.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUENDRAL_WS2_32_DEF ${PROJECT_SOURCE_DIR}/Quendral/ws2_32.def)
  set(QUENDRAL_DLLTOOL_MACHINE i386:x86-64)
else()
  # 32-bit stdcall calls are named with their argument bytes (_WSAStartup@8): this .def's
  # names carry the @N suffixes, so that the library holds the names the compiler emits, and
  # dlltool's -k strips them from what the library says of the export.
  set(QUENDRAL_WS2_32_DEF ${PROJECT_SOURCE_DIR}/Quendral/ws2_32_x86.def)
  set(QUENDRAL_DLLTOOL_MACHINE i386)
endif()
if(MSVC)
  set(QUENDRAL_WS2_32_LIB ${CMAKE_CURRENT_BINARY_DIR}/ws2_32_ordinal.lib)
  # CMAKE_AR is lib.exe; the architecture id is the /machine value (x64, X86, ARM64).
  add_custom_command(
    OUTPUT ${QUENDRAL_WS2_32_LIB}
    COMMAND ${CMAKE_AR} /nologo /def:${QUENDRAL_WS2_32_DEF} /out:${QUENDRAL_WS2_32_LIB}
            /machine:${CMAKE_CXX_COMPILER_ARCHITECTURE_ID}
    DEPENDS ${QUENDRAL_WS2_32_DEF}
    COMMENT "Making the WS2_32 import library by ordinal"
    VERBATIM)
elseif(MINGW)
  # The toolchain file names it; without one CMake finds it next to the compiler.
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool not found (MinGW's binutils): it makes the WS2_32 import library")
  endif()
  set(QUENDRAL_WS2_32_LIB ${CMAKE_CURRENT_BINARY_DIR}/libws2_32_ordinal.a)
  # dlltool names the library's symbols after the output path as it is given, and they go into
  # the exe's symbol table: a bare name keeps the build folder out of the exe. It also leaves the
  # empty files it captures its assembler's output in behind, in TMPDIR: a folder of the build's
  # own keeps them out of the machine's /tmp.
  set(dlltool_tmp ${CMAKE_CURRENT_BINARY_DIR}/dlltool-tmp)
  add_custom_command(
    OUTPUT ${QUENDRAL_WS2_32_LIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dlltool_tmp}
    COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${dlltool_tmp}
            ${CMAKE_DLLTOOL} -m ${QUENDRAL_DLLTOOL_MACHINE} -k -d ${QUENDRAL_WS2_32_DEF}
            -l libws2_32_ordinal.a
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${QUENDRAL_WS2_32_DEF}
    COMMENT "Making the WS2_32 import library by ordinal"
    VERBATIM)
else()
  message(FATAL_ERROR "No way known to make the WS2_32 import library with ${CMAKE_CXX_COMPILER_ID}")
endif()
add_custom_target(quendral_ws2_32_implib DEPENDS ${QUENDRAL_WS2_32_LIB})
add_library(quendral_ws2_32 INTERFACE)
target_link_libraries(quendral_ws2_32 INTERFACE ${QUENDRAL_WS2_32_LIB})
add_dependencies(quendral_ws2_32 quendral_ws2_32_implib)

if(MINGW)
  # No link time in the PE header, so two builds of the same sources give the same bytes. ASLR
  # (with the 64-bit address space where there is one) and DEP are the linker's defaults today;
  # spelled out, they stay on whatever a linker's defaults become.
  add_link_options(LINKER:--no-insert-timestamp LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # A 32-bit process has no address space to spread.
    add_link_options(LINKER:--high-entropy-va)
  endif()
  # Stripped by the linker, not by CPack: the release signs the exe before it is packed, and a
  # strip after that would break the signature.
  add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)
endif()

# The mitigations Windows offers, as the tool parses what a resolver answers and is scanned by
# the checkers of Windows' rules where it is deployed:
# - Control Flow Guard: Clang instruments every indirect call, lld lists the valid targets, and
#   Windows stops a call to anywhere else. The load configuration the loader reads it from is
#   the project's own (windows_load_config.S), as Debian 12's MinGW-w64 runtime has none.
# - A stack protector: GCC's libssp, linked statically like the rest of the runtime (its
#   canary comes from CryptGenRandom, so the exe imports ADVAPI32 too, a system DLL). Its own
#   failure handler ends the program on an overrun.
# - x64: CET shadow-stack compatible, so Windows may check every return against a shadow stack.
# - x86: NO_SEH. Nothing in the image registers a structured exception handler (C++ exceptions
#   unwind with DWARF tables on 32-bit MinGW), and a SafeSEH table cannot be built, as lld makes
#   one only when every object declares its handlers, which GCC's runtime objects do not. The
#   PE hardening test checks the code for handler registration.
if(MINGW AND QUENDRAL_HARDEN)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The Windows mitigations need Clang and lld, as cmake/mingw-w64.cmake "
                        "chooses them; -DQUENDRAL_HARDEN=OFF builds without them")
  endif()
  enable_language(ASM)
  add_library(quendral_load_config STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_load_config.S)
  # Every program and library defined after this links it, and libssp; the linker takes the
  # load configuration from it by name.
  link_libraries(quendral_load_config ssp)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-mguard=cf;-fstack-protector-strong>")
  add_link_options(LINKER:--guard-cf)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(LINKER:--Xlink=/cetcompat)
  else()
    add_link_options(LINKER:--no-seh)
  endif()
endif()
