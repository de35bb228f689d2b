# Installs the build into a scratch prefix and checks the installed bundle: the module and its
# moduleinfo.json listing the four classes in order.
# Usage: cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(bundle "${PREFIX}/lib/vst3/Sorvane.vst3")
if(NOT EXISTS "${bundle}/Contents/x86_64-linux/Sorvane.so")
    message(FATAL_ERROR "The installed bundle has no module: ${bundle}")
endif()
set(info_file "${bundle}/Contents/Resources/moduleinfo.json")
if(NOT EXISTS "${info_file}")
    message(FATAL_ERROR "The installed bundle has no moduleinfo.json")
endif()

file(READ "${info_file}" info)
# The SDK's writer leaves a comma after the last member (JSON5); strict JSON has none.
string(REGEX REPLACE ",([ \t\r\n]*)\\]" "\\1]" info "${info}")
string(REGEX REPLACE ",([ \t\r\n]*)}" "\\1}" info "${info}")
string(JSON count LENGTH "${info}" Classes)
if(NOT count EQUAL 4)
    message(FATAL_ERROR "moduleinfo.json lists ${count} classes, not 4")
endif()

set(expected
    "Audio Module Class|Sorvane FX|Fx|ABCDEF019182FAEB5372766E53766678"
    "Component Controller Class|Sorvane FX|Fx|ABCDEF011234ABCD5372766E53766678"
    "Audio Module Class|Sorvane|Instrument,Synth|ABCDEF019182FAEB5372766E5376696E"
    "Component Controller Class|Sorvane|Instrument,Synth|ABCDEF011234ABCD5372766E5376696E")
set(index 0)
foreach(entry IN LISTS expected)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 category)
    list(GET entry 1 name)
    list(GET entry 2 sub_categories)
    list(GET entry 3 cid)
    string(JSON got_category GET "${info}" Classes ${index} Category)
    string(JSON got_name GET "${info}" Classes ${index} Name)
    string(JSON got_cid GET "${info}" Classes ${index} CID)
    string(JSON sub_count LENGTH "${info}" Classes ${index} "Sub Categories")
    set(got_sub "")
    math(EXPR last "${sub_count} - 1")
    foreach(i RANGE ${last})
        string(JSON sub GET "${info}" Classes ${index} "Sub Categories" ${i})
        list(APPEND got_sub "${sub}")
    endforeach()
    string(REPLACE ";" "," got_sub "${got_sub}")
    if(NOT got_category STREQUAL category OR NOT got_name STREQUAL name
       OR NOT got_sub STREQUAL sub_categories OR NOT got_cid STREQUAL cid)
        message(FATAL_ERROR "moduleinfo.json class ${index} is ${got_category}|${got_name}|${got_sub}|${got_cid}, "
                            "expected ${category}|${name}|${sub_categories}|${cid}")
    endif()
    math(EXPR index "${index} + 1")
endforeach()
message("installed bundle and moduleinfo.json checked")
