# Cross-compiles tarno for 32-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-i686-posix): a 32-bit size_t and pointers, as on the 32-bit
# Windows many boards run on. The tests run under wine in a 32-bit wine
# prefix, a 32-bit Windows with no 64-bit part (Debian's wine32:i386).
#
#   cmake -S . -B build-windows32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARNO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
