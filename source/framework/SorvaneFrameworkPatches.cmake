# Small patches to framework sources inside a module (not a whole source of a module target),
# applied at configure time to copies in the build tree; the fetched framework stays pristine.
# Uses sorvane_apply_patch (source/vst3/SorvaneVST3Wrapper.cmake).

# Compiles `module` from a copy of its unity source in which the include of each patched file
# names its patched copy and every other include names the pristine module by absolute path.
# Arguments after the module: pairs of a file (relative to the module) and its patch.
function(sorvane_use_patched_module juce_dir module)
    set(module_dir "${juce_dir}/modules/${module}")
    set(unity "${module_dir}/${module}.cpp")
    set(out_dir "${CMAKE_BINARY_DIR}/framework_patched/${module}")

    # Includes of the module's own files name them by absolute path; others (such as headers that
    # the build generates) stay as they are.
    file(READ "${unity}" text)
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    list(REMOVE_DUPLICATES includes)
    foreach(include IN LISTS includes)
        string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${include}")
        if(EXISTS "${module_dir}/${included}")
            string(REPLACE "${include}" "#include \"${module_dir}/${included}\"" text "${text}")
        endif()
    endforeach()

    set(pairs ${ARGN})
    while(pairs)
        list(POP_FRONT pairs relative_file patch_file)
        sorvane_apply_patch("${module_dir}/${relative_file}" "${patch_file}" "${out_dir}/${relative_file}")

        string(FIND "${text}" "#include \"${module_dir}/${relative_file}\"" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${unity} no longer includes \"${relative_file}\": the patch "
                                "${patch_file} cannot take effect (has the framework's version changed?).")
        endif()
        string(REPLACE "#include \"${module_dir}/${relative_file}\"" "#include \"${out_dir}/${relative_file}\""
               text "${text}")
    endwhile()
    # Written only when changed, so that a reconfigure does not rebuild the module.
    set(old_text "")
    if(EXISTS "${out_dir}/${module}.cpp")
        file(READ "${out_dir}/${module}.cpp" old_text)
    endif()
    if(NOT old_text STREQUAL text)
        file(WRITE "${out_dir}/${module}.cpp" "${text}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${unity}")

    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(FIND sources "${unity}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "The framework's ${module} target no longer lists ${unity}: the "
                            "patched copy cannot replace it.")
    endif()
    list(REMOVE_AT sources ${index})
    list(INSERT sources ${index} "${out_dir}/${module}.cpp")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES ${sources})
endfunction()

# The JSON writer and reader copy runs of plain ASCII in one go. Output and accepted input are
# unchanged; a bridge reply carrying a megabyte of Base64 went through both several times per
# call (the reply's JSON, the web view's pipe messages) at one temporary String per character.
function(sorvane_use_patched_framework juce_dir)
    set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
    sorvane_use_patched_module("${juce_dir}" juce_core json/juce_JSON.cpp "${here}/juce_JSON.patch")
    sorvane_use_patched_module("${juce_dir}" juce_gui_extra
                               misc/juce_WebBrowserComponent.cpp "${here}/juce_WebBrowserComponent.patch"
                               native/juce_WebBrowserComponent_linux.cpp
                               "${here}/juce_WebBrowserComponent_linux_bulk.patch")
endfunction()
