# Cross-builds native Windows x86-64 programs with MinGW-w64 (the posix
# thread model, so std::thread works); CTest runs them through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HUEMILL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HUEMILL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HUEMILL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HUEMILL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HUEMILL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows x64 ABI keeps the stack 16-byte aligned and GCC cannot realign
# it there, so a spilled 32-byte vector would fault on an aligned move: the
# assembler turns every aligned vector move into its unaligned twin.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# No DLL beside the programs: the C++ run-time and winpthreads go in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine keeps its prefix (its C: drive and registry) inside the build folder,
# so a fresh clone needs nothing from the user's home; no display is used.
# Programs go through wine-run.sh: one persistent server, the prefix made once.
find_program(HUEMILL_WINE NAMES wine64 wine)
if(HUEMILL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
      ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HUEMILL_WINE})
endif()
