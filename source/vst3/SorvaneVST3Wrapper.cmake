# The VST3 target compiles a patched copy of the framework's VST3 wrapper, made in the build tree at
# configure time; the fetched framework tree stays untouched.

# Copies `original` to `output` with `patch_file` applied (no fuzz). Stops the configure with a
# message naming both files when the patch does not apply, for instance after a framework update.
function(sorvane_apply_patch original patch_file output)
    find_program(SORVANE_PATCH_PROGRAM patch)
    if(NOT SORVANE_PATCH_PROGRAM)
        message(FATAL_ERROR "The program \"patch\" is missing: run scripts/bootstrap first.")
    endif()
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "${original} is missing: is the framework complete?")
    endif()

    set(work "${output}.patching")
    configure_file("${original}" "${work}" COPYONLY)
    execute_process(
        COMMAND "${SORVANE_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                --reject-file=- --input=${patch_file} "${work}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output_text
        ERROR_VARIABLE output_text)
    if(NOT result EQUAL 0)
        file(REMOVE "${work}")
        message(FATAL_ERROR "The patch ${patch_file} does not apply to ${original} "
                            "(has the framework's version changed?). Update the patch to the new "
                            "framework file. patch said:\n${output_text}")
    endif()

    # Only a changed result touches the copy, so a reconfigure does not rebuild the wrapper.
    configure_file("${work}" "${output}" COPYONLY)
    file(REMOVE "${work}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch_file}")
endfunction()

# Stops the configure when a text setting would not fit its fixed-size field (with its zero).
function(sorvane_check_text_length setting max_length)
    string(LENGTH "${${setting}}" length)
    if(length GREATER max_length)
        message(FATAL_ERROR "${setting} is ${length} characters long; the VST3 factory information "
                            "holds at most ${max_length}.")
    endif()
endfunction()

# Replaces the wrapper source that the framework's VST3 client target hands to the plug-in's VST3
# target by the patched copy.
function(sorvane_use_patched_vst3_wrapper juce_dir)
    set(original "${juce_dir}/modules/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set(patched "${CMAKE_CURRENT_BINARY_DIR}/vst3_wrapper/juce_audio_plugin_client_VST3.cpp")

    sorvane_apply_patch("${original}"
                        "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce_audio_plugin_client_VST3.patch"
                        "${patched}")

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FIND sources "${original}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "The framework's VST3 client target no longer lists ${original}: "
                            "the patched wrapper cannot replace it.")
    endif()
    list(REMOVE_AT sources ${index})
    list(INSERT sources ${index} "${patched}")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${sources})
endfunction()
