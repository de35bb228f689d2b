# The framework's Linux web view (program side and web-view process side in one file) is compiled
# from a patched copy made in the build tree at configure time; the fetched framework tree stays
# untouched. The file is #included by the module's unit relative to the module folder, so the unit
# compiles from a copy of the whole module folder that holds the patched file. The web-view
# process is the program itself (standalone) or the plug-in loaded by the framework's helper, so
# both sides run the patched code. What each hunk does is said at the top of the patch (or, for
# the smaller patches, in the function below).

# Compiles the framework module `module_name` from a copy of its folder in the build tree in which
# each listed file is the pristine file with its patch applied. Arguments after the module name:
# pairs of a file (relative to the module folder) and its patch.
function(sorvane_use_patched_module juce_dir module_name)
    set(module "${juce_dir}/modules/${module_name}")
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/patched_modules/${module_name}")

    set(excluded)
    set(pairs ${ARGN})
    while(pairs)
        list(POP_FRONT pairs file patch)
        get_filename_component(name "${file}" NAME)
        list(APPEND excluded PATTERN "${name}" EXCLUDE)
    endwhile()

    file(COPY "${module}/" DESTINATION "${copy}" ${excluded})

    set(pairs ${ARGN})
    while(pairs)
        list(POP_FRONT pairs file patch)
        sorvane_apply_patch("${module}/${file}" "${patch}" "${copy}/${file}")
    endwhile()

    get_target_property(sources ${module_name} INTERFACE_SOURCES)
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
        message(FATAL_ERROR "The framework's ${module_name} target no longer lists sources in "
                            "${module}: the patched copy cannot replace them.")
    endif()

    set_property(TARGET ${module_name} PROPERTY INTERFACE_SOURCES ${patched_sources})
endfunction()

# juce_gui_extra: the Linux web view (see its patch), and the event script that carries every
# native function's reply to the page, which on Linux hands the JSON to the page as a string
# value without a script (juce_WebBrowserComponent.patch).
# The embedded window's host (juce_XEmbedComponent_linux.patch): a resize of the page's window
# queued a call on the message thread that held the component by a raw pointer; a web view closed
# before the call ran (editors opened and closed in quick succession) left it to write into freed
# memory. The call now holds the component by a safe pointer.
# juce_core: the JSON writer and reader copy runs of plain ASCII in one go instead of one
# temporary String per character (juce_JSON.patch; output and accepted input unchanged). A
# bridge reply carrying a megabyte of Base64 went through both several times per call.
function(sorvane_use_patched_web_view juce_dir)
    set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")

    sorvane_use_patched_module("${juce_dir}" juce_gui_extra
        native/juce_WebBrowserComponent_linux.cpp "${here}/juce_WebBrowserComponent_linux.patch"
        misc/juce_WebBrowserComponent.cpp         "${here}/juce_WebBrowserComponent.patch"
        native/juce_XEmbedComponent_linux.cpp     "${here}/juce_XEmbedComponent_linux.patch")

    sorvane_use_patched_module("${juce_dir}" juce_core
        json/juce_JSON.cpp "${here}/juce_JSON.patch")
endfunction()
