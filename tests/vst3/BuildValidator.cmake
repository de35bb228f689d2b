# Builds Steinberg's validator from the VST3 SDK sources that scripts/bootstrap fetched.
# Usage: cmake -DSDK_DIR=<vst3sdk> -DWORK_DIR=<dir> -P BuildValidator.cmake
# The unpacked sources keep the tarballs' folder names (public-sdk); the SDK's own CMake expects
# public.sdk, so the build reads them through a folder of links.
foreach(var SDK_DIR WORK_DIR)
    if(NOT ${var})
        message(FATAL_ERROR "BuildValidator.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT EXISTS "${SDK_DIR}/.complete")
    message(FATAL_ERROR "The VST3 SDK sources are missing in ${SDK_DIR}: run scripts/bootstrap first.")
endif()

set(view "${WORK_DIR}/src")
file(MAKE_DIRECTORY "${view}")
foreach(part CMakeLists.txt base cmake pluginterfaces)
    file(CREATE_LINK "${SDK_DIR}/${part}" "${view}/${part}" SYMBOLIC)
endforeach()
if(EXISTS "${SDK_DIR}/public.sdk")
    file(CREATE_LINK "${SDK_DIR}/public.sdk" "${view}/public.sdk" SYMBOLIC)
else()
    file(CREATE_LINK "${SDK_DIR}/public-sdk" "${view}/public.sdk" SYMBOLIC)
endif()

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${view}" -B "${WORK_DIR}/build" -G Ninja
            -DCMAKE_BUILD_TYPE=Release
            -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF
            -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF
            -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF
    OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --target validator -j 8
    OUTPUT_VARIABLE build_output
    ERROR_VARIABLE build_output
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building the validator failed:\n${build_output}")
endif()
