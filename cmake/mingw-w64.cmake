# The mingw-w64 cross build, shared by the toolchain files of both widths
# (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake), which set
# TARNO_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR and include this file. tarno.exe and the test binary are linked statically, so that they
# need no DLL beyond those Windows itself has. Programs built here run under
# wine (see wine-run.sh), which is how CTest runs the test suite.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model first: its libstdc++ has std::thread and friends.
find_program(CMAKE_CXX_COMPILER NAMES ${TARNO_MINGW_TRIPLET}-g++-posix ${TARNO_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TARNO_MINGW_TRIPLET}-gcc-posix ${TARNO_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARNO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in: wine (or a bare Windows) finds
# no missing DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, headless, with a wine prefix of their own in
# the build folder (a Windows of the programs' width).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
endif()
