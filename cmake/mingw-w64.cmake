# Cross-compiles for 64-bit Windows: clang 14, as for the Linux build, against Debian's
# mingw-w64 headers and libraries and the posix thread flavour of its C++ library (the
# win32 flavour has no std::thread or std::mutex). Not mingw's own g++ 12: it miscompiles
# coroutines, which the bridge's runtime is made of.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_SYSROOT /usr/${triple})

file(GLOB gcc_folders LIST_DIRECTORIES true "/usr/lib/gcc/${triple}/*-posix")
list(SORT gcc_folders COMPARE NATURAL)
list(POP_BACK gcc_folders gcc_folder)
if(NOT gcc_folder)
  message(FATAL_ERROR "no posix flavour of mingw-w64's C++ library (g++-mingw-w64-x86-64-posix)")
endif()
set(cxx_headers "${gcc_folder}/include/c++")
# gcc built that library with emulated thread-local storage; code that shares its
# thread-locals must use the same.
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls -nostdinc++ -isystem ${cxx_headers} \
-isystem ${cxx_headers}/${triple} -isystem ${cxx_headers}/backward")
# The compile flags above reach the link step too, where -nostdinc++ means nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${gcc_folder} -Wno-unused-command-line-argument")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
