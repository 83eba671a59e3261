# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compiler (the POSIX-threads variant,
# which std::thread and std::mutex need).
#   QEL_MINGW_PREFIX   the folder scripts/windows-toolchain installed Qt, OpenSSL, libpq and
#                      libxlsxwriter into; searched for libraries, headers and CMake packages
#                      alongside MinGW's own folder (zlib).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_qel_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_qel_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qel_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_qel_triplet}-windres)
set(CMAKE_AR ${_qel_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_qel_triplet}-ranlib CACHE FILEPATH "")

# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QEL_MINGW_PREFIX)
if(NOT QEL_MINGW_PREFIX AND DEFINED ENV{QEL_MINGW_PREFIX})
  set(QEL_MINGW_PREFIX $ENV{QEL_MINGW_PREFIX})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_qel_triplet})
if(QEL_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QEL_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${QEL_MINGW_PREFIX})
endif()
# Programs (moc, perl, the emulator) are the build machine's; everything linked is Windows'.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
