# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX thread model, which std::mutex and
# std::thread need). Point CMAKE_PREFIX_PATH at the Qt for Windows that scripts/build-qt-windows.sh makes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(STOREFRONT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${STOREFRONT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STOREFRONT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${STOREFRONT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STOREFRONT_MINGW_TRIPLET})
# Programs (moc, uic, rcc are Linux executables in the cross Qt) run here; libraries and headers are Windows ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The Qt prefix lives outside the root; its package files must be found where they are.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
