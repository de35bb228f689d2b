# The framework's Linux web view (program side and web-view process side in one file) is compiled
# from a patched copy made in the build tree at configure time; the fetched framework tree stays
# untouched. The file is #included by the module's unit relative to the module folder, so the unit
# compiles from a copy of the whole module folder that holds the patched file. The web-view
# process is the program itself (standalone) or the plug-in loaded by the framework's helper, so
# both sides run the patched code. What each hunk does is said at the top of the patch.

function(sorvane_use_patched_web_view juce_dir)
    set(module "${juce_dir}/modules/juce_gui_extra")
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/patched_modules/juce_gui_extra")
    set(web_view_file "native/juce_WebBrowserComponent_linux.cpp")

    file(COPY "${module}/" DESTINATION "${copy}" PATTERN "juce_WebBrowserComponent_linux.cpp" EXCLUDE)
    sorvane_apply_patch("${module}/${web_view_file}"
                        "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce_WebBrowserComponent_linux.patch"
                        "${copy}/${web_view_file}")

    get_target_property(sources juce_gui_extra INTERFACE_SOURCES)
    set(replaced FALSE)
    set(patched_sources)

    foreach(source IN LISTS sources)
        string(FIND "${source}" "${module}/" at)

        if(at EQUAL 0)
            string(REPLACE "${module}/" "${copy}/" source "${source}")
            set(replaced TRUE)
        endif()

        list(APPEND patched_sources "${source}")
    endforeach()

    if(NOT replaced)
        message(FATAL_ERROR "The framework's juce_gui_extra target no longer lists sources in "
                            "${module}: the patched web view cannot replace them.")
    endif()

    set_property(TARGET juce_gui_extra PROPERTY INTERFACE_SOURCES ${patched_sources})
endfunction()
