# What ships, declared once. Linux: the program into bin/. Windows: the folder a buyer unpacks or the
# setup installs: storefront.exe, the Qt plugins it loads, every DLL those import (found by
# file(GET_RUNTIME_DEPENDENCIES) in Qt, OpenSSL and the compiler's runtime), and the third-party
# notices made from what was found (packaging/thirdparty.py). scripts/build-windows.sh installs it with
# `cmake --install BUILD --prefix STAGE --strip`, then signs, adds the SBOM and packs.
include(GNUInstallDirs)
if(NOT WIN32)
    install(TARGETS storefront RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    return()
endif()

set(STOREFRONT_OPENSSL_WIN_PREFIX "" CACHE PATH "OpenSSL for MinGW-w64 whose DLLs ship (scripts/build-openssl-windows.sh)")
if(NOT EXISTS "${STOREFRONT_OPENSSL_WIN_PREFIX}/bin")
    message(FATAL_ERROR "STOREFRONT_OPENSSL_WIN_PREFIX must name the OpenSSL for Windows whose DLLs ship")
endif()
# Qt's prefix holds lib/cmake/Qt5, where its package was found.
get_filename_component(STOREFRONT_QT_WIN_PREFIX "${Qt5_DIR}/../../.." ABSOLUTE)
find_program(STOREFRONT_PYTHON3 python3 REQUIRED)

# The plugins the program loads; each goes into the folder it has in Qt's plugins/.
set(STOREFRONT_QT_PLUGINS
    Qt5::QWindowsIntegrationPlugin
    Qt5::QGifPlugin
    Qt5::QJpegPlugin
    Qt5::QWindowsVistaStylePlugin)
set(plugin_files "")
foreach(plugin IN LISTS STOREFRONT_QT_PLUGINS)
    list(APPEND plugin_files "$<TARGET_FILE:${plugin}>")
endforeach()

# The compiler's own library folders, where its runtime DLLs lie.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-search-dirs OUTPUT_VARIABLE search_dirs COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "libraries: =([^\n]*)" _ "${search_dirs}")
string(REPLACE ":" ";" compiler_dirs "${CMAKE_MATCH_1}")
set(runtime_dirs "${STOREFRONT_QT_WIN_PREFIX}/bin" "${STOREFRONT_OPENSSL_WIN_PREFIX}/bin")
foreach(dir IN LISTS compiler_dirs)
    get_filename_component(dir "${dir}" REALPATH)
    if(IS_DIRECTORY "${dir}")
        list(APPEND runtime_dirs "${dir}")
    endif()
endforeach()
list(REMOVE_DUPLICATES runtime_dirs)

# DLLs that are part of Windows itself: imported, never shipped.
set(STOREFRONT_WINDOWS_SYSTEM_DLLS
    advapi32 bcrypt comctl32 comdlg32 crypt32 d3d11 d3d9 dnsapi dwmapi dwrite dxgi gdi32 imm32 iphlpapi
    kernel32 mpr msvcrt netapi32 ole32 oleaut32 opengl32 secur32 setupapi shell32 shlwapi user32 userenv
    uxtheme version winmm winspool ws2_32 wtsapi32)
list(JOIN STOREFRONT_WINDOWS_SYSTEM_DLLS "|" system_dlls)

install(TARGETS storefront RUNTIME DESTINATION .)
install(CODE "
set(STOREFRONT_EXECUTABLE \"$<TARGET_FILE:storefront>\")
set(STOREFRONT_PLUGIN_FILES \"${plugin_files}\")
set(STOREFRONT_RUNTIME_DIRS \"${runtime_dirs}\")
set(STOREFRONT_SYSTEM_DLL_REGEX \"^(${system_dlls})\\\\.(dll|drv)$\")
set(STOREFRONT_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
set(STOREFRONT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(STOREFRONT_OBJDUMP \"${CMAKE_OBJDUMP}\")
set(STOREFRONT_STRIP \"${CMAKE_STRIP}\")
set(STOREFRONT_PYTHON3 \"${STOREFRONT_PYTHON3}\")
set(STOREFRONT_QT_WIN_PREFIX \"${STOREFRONT_QT_WIN_PREFIX}\")
set(STOREFRONT_OPENSSL_WIN_PREFIX \"${STOREFRONT_OPENSSL_WIN_PREFIX}\")
set(STOREFRONT_VERSION \"${PROJECT_VERSION}\")
")
install(SCRIPT cmake/install-windows-runtime.cmake)
