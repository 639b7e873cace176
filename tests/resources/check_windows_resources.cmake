# Compiles the resource script that configure_file wrote from app/storefront.rc.in the way a MinGW build
# does (source root and the generated folder on the include path, run from the build tree), then reads
# the object back and checks what Windows and Qt look for in it, the version of project() among them.
# Inputs: WINDRES, OBJDUMP, PREPROCESSOR, SOURCE_DIR, GENERATED_DIR, VERSION (x.y.z), OUTPUT_DIR.

if(NOT WINDRES OR NOT EXISTS "${WINDRES}")
    message(FATAL_ERROR "x86_64-w64-mingw32-windres not found: install binutils-mingw-w64-x86-64")
endif()
if(NOT OBJDUMP OR NOT EXISTS "${OBJDUMP}")
    message(FATAL_ERROR "x86_64-w64-mingw32-objdump not found: install binutils-mingw-w64-x86-64")
endif()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
set(object "${OUTPUT_DIR}/storefront_rc.obj")
set(decompiled "${OUTPUT_DIR}/storefront_rc.dump.rc")

execute_process(
    COMMAND "${WINDRES}"
        "--preprocessor=${PREPROCESSOR}"
        --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
        -I "${SOURCE_DIR}" -I "${GENERATED_DIR}"
        -O coff -i "${GENERATED_DIR}/storefront.rc" -o "${object}"
    WORKING_DIRECTORY "${OUTPUT_DIR}"
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS "${object}")
    message(FATAL_ERROR "windres failed (${result}):\n${errors}")
endif()

execute_process(COMMAND "${OBJDUMP}" -h "${object}" RESULT_VARIABLE result OUTPUT_VARIABLE sections)
if(NOT result EQUAL 0 OR NOT sections MATCHES "pe-x86-64" OR NOT sections MATCHES "\\.rsrc")
    message(FATAL_ERROR "the object has no .rsrc section for x86-64:\n${sections}")
endif()

# windres reads its own object back as resource script text.
execute_process(
    COMMAND "${WINDRES}" -J coff -O rc -i "${object}" -o "${decompiled}"
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "windres could not read the object back (${result}):\n${errors}")
endif()
file(READ "${decompiled}" script)
string(REPLACE "." ", " version_commas "${VERSION}")

set(failures "")
# A function, not a macro: macro arguments would be unescaped a second time.
function(expect what pattern)
    string(FIND "${script}" "${pattern}" at)
    if(at EQUAL -1)
        set(failures "${failures}\n  ${what}: no '${pattern}'" PARENT_SCOPE)
    endif()
endfunction()

# Qt loads the default window icon by the name "IDI_ICON1", so it must be a named group, not a number.
expect("named icon group" "\"IDI_ICON1\" 14 /* RT_GROUP_ICON */")
expect("icon sizes 16/32/48/256" "Has 4 elements.")
expect("16 px icon" "\"\\020\\020\\000\\000\"")
expect("32 px icon" "\"\\040\\040\\000\\000\"")
expect("48 px icon" "\"\\060\\060\\000\\000\"")
expect("256 px icon" "\"\\000\\000\\000\\000\"")

expect("version resource" "1 VERSIONINFO")
expect("file version" "FILEVERSION ${version_commas}, 0")
expect("product version" "PRODUCTVERSION ${version_commas}, 0")
expect("application file type" "FILETYPE 0x1")
expect("US English, Unicode strings" "BLOCK \"040904b0\"")
expect("translation" "VALUE \"Translation\", 0x409, 1200")
expect("company" "VALUE \"CompanyName\", \"Morvane\"")
expect("product" "VALUE \"ProductName\", \"Morvane Plandrix\"")
expect("description" "VALUE \"FileDescription\", \"Morvane Plandrix Storefront\"")
expect("file version text" "VALUE \"FileVersion\", \"${VERSION}.0\"")
expect("product version text" "VALUE \"ProductVersion\", \"${VERSION}.0\"")
expect("original file name" "VALUE \"OriginalFilename\", \"storefront.exe\"")

# The loader only reads a manifest stored as type 24, id 1.
expect("manifest resource" "1 24 /* RT_MANIFEST */")
expect("no elevation" "level=\"\"asInvoker\"\" uiAccess=\"\"false\"\"")
expect("common controls 6" "name=\"\"Microsoft.Windows.Common-Controls\"\" version=\"\"6.0.0.0\"\"")
expect("manifest version" "version=\"\"${VERSION}.0\"\"")
expect("common controls key" "publicKeyToken=\"\"6595b64144ccf1df\"\"")

if(failures)
    message(FATAL_ERROR "compiled resources lack:${failures}\n--- decompiled (${decompiled}) ---")
endif()
message(STATUS "Windows resources compile: icon group, version ${VERSION}.0 and manifest present")
