# Drives the configure-time checks of source/vst3/SorvaneVST3Wrapper.cmake into their errors.
include("${CMAKE_CURRENT_LIST_DIR}/../../source/vst3/SorvaneVST3Wrapper.cmake")

if(CASE STREQUAL "patch")
    # A wrapper that the patch was not made for, as after a framework update.
    file(MAKE_DIRECTORY "${WORK_DIR}")
    file(WRITE "${WORK_DIR}/wrapper.cpp" "// some other wrapper\r\nint x;\r\n")
    sorvane_apply_patch("${WORK_DIR}/wrapper.cpp"
                        "${CMAKE_CURRENT_LIST_DIR}/../../source/vst3/juce_audio_plugin_client_VST3.patch"
                        "${WORK_DIR}/patched.cpp")
elseif(CASE STREQUAL "web_view_patch")
    # The framework's Linux web view after an update: its patch stops the configure the same way.
    file(MAKE_DIRECTORY "${WORK_DIR}")
    file(WRITE "${WORK_DIR}/web_view.cpp" "// some other web view\r\nint x;\r\n")
    sorvane_apply_patch("${WORK_DIR}/web_view.cpp"
                        "${CMAKE_CURRENT_LIST_DIR}/../../source/editor/juce_WebBrowserComponent_linux.patch"
                        "${WORK_DIR}/patched_web_view.cpp")
elseif(CASE STREQUAL "length")
    string(REPEAT "a" 116 local)
    set(SORVANE_COMPANY_EMAIL "${local}@example.com") # 128 characters
    sorvane_check_text_length(SORVANE_COMPANY_EMAIL 127)
endif()
message("no error")
