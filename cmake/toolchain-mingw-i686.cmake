# Cross build of the 32-bit Windows program with MinGW-w64 (Debian's
# i686-w64-mingw32 packages). Test executables run under Wine.
#
#   cmake -S . -B build-win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The posix-thread variants: the win32 ones have no std::thread or
# std::mutex, which GoogleTest needs. Linked with -static, the thread
# library ends up inside the executable, not in a DLL.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and add_custom_command run Windows executables through Wine, in a
# prefix of the build's own (made on first use).
get_filename_component(_sivrane_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${_sivrane_source_dir}/tests/wine/run-under-wine.sh;--build-dir=${CMAKE_BINARY_DIR}")
