# Install step of the Windows program (cmake/StorefrontInstall.cmake sets the STOREFRONT_* variables):
# the plugins, every DLL that storefront.exe and the plugins import, then the third-party notices.
# Writes BUILD/install-origins.txt: each installed file (relative) and the file it was copied from,
# which tells the notices whose it is.
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# CMake looks DLLs up by their lower-case names, which a case-sensitive file system does not find
# (Qt5Core.dll): the search goes through folders of lower-case links to the real files.
set(view_root "${STOREFRONT_BINARY_DIR}/runtime-search")
file(REMOVE_RECURSE "${view_root}")
set(views "")
set(index 0)
foreach(dir IN LISTS STOREFRONT_RUNTIME_DIRS)
    set(view "${view_root}/${index}")
    file(MAKE_DIRECTORY "${view}")
    file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.[dD][lL][lL]")
    foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" lower)
        if(NOT EXISTS "${view}/${lower}")
            file(CREATE_LINK "${dll}" "${view}/${lower}" SYMBOLIC)
        endif()
    endforeach()
    list(APPEND views "${view}")
    math(EXPR index "${index} + 1")
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${STOREFRONT_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${STOREFRONT_EXECUTABLE}"
    MODULES ${STOREFRONT_PLUGIN_FILES}
    DIRECTORIES ${views}
    PRE_EXCLUDE_REGEXES "${STOREFRONT_SYSTEM_DLL_REGEX}"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflicting)
if(unresolved)
    list(JOIN unresolved ", " names)
    message(FATAL_ERROR "storefront.exe, its plugins or their DLLs import ${names}: neither in Qt, OpenSSL or "
        "the compiler's runtime (${STOREFRONT_RUNTIME_DIRS}) nor part of Windows")
endif()
if(conflicting_FILENAMES)
    message(FATAL_ERROR "DLLs found in more than one folder: ${conflicting_FILENAMES}")
endif()

set(origins "storefront.exe\t${STOREFRONT_EXECUTABLE}\n")
# install_file(SOURCE FOLDER): copies SOURCE into dest/FOLDER, stripped of symbols (--strip) as the
# build strips storefront.exe, and notes where it came from. A macro: file(INSTALL) records the file in
# the install manifest of the scope it runs in.
macro(install_file source folder)
    get_filename_component(name "${source}" NAME)
    # file(INSTALL) adds DESTDIR itself.
    file(INSTALL "${source}" DESTINATION "${CMAKE_INSTALL_PREFIX}${folder}")
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND "${STOREFRONT_STRIP}" --strip-unneeded "${dest}${folder}/${name}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
    string(REGEX REPLACE "^/" "" relative "${folder}/${name}")
    string(APPEND origins "${relative}\t${source}\n")
endmacro()

foreach(dll IN LISTS resolved)
    file(REAL_PATH "${dll}" real)
    install_file("${real}" "")
endforeach()
foreach(plugin IN LISTS STOREFRONT_PLUGIN_FILES)
    get_filename_component(folder "${plugin}" DIRECTORY)
    get_filename_component(folder "${folder}" NAME)
    install_file("${plugin}" "/${folder}")
endforeach()
file(WRITE "${STOREFRONT_BINARY_DIR}/install-origins.txt" "${origins}")
list(LENGTH resolved found)
message(STATUS "Runtime: ${found} DLLs that storefront.exe and its plugins import, found by CMake; every other import is part of Windows")

# The notices: made from what was installed; a file that belongs to no known component stops here.
execute_process(
    COMMAND "${STOREFRONT_PYTHON3}" "${STOREFRONT_SOURCE_DIR}/packaging/thirdparty.py" notices
        --stage "${dest}"
        --origins "${STOREFRONT_BINARY_DIR}/install-origins.txt"
        --build-dir "${STOREFRONT_BINARY_DIR}"
        --qt-prefix "${STOREFRONT_QT_WIN_PREFIX}"
        --openssl-prefix "${STOREFRONT_OPENSSL_WIN_PREFIX}"
        --pictures "${STOREFRONT_SOURCE_DIR}/resources/image/LICENSES.md"
        --version "${STOREFRONT_VERSION}"
        --work "${STOREFRONT_BINARY_DIR}/third-party"
        --model "${STOREFRONT_BINARY_DIR}/third-party.json"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the third-party notices could not be made (above)")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}/THIRD-PARTY-NOTICES.txt")
