#include "bridge/SorvaneConstants.h"

#ifndef SORVANE_HOSTED_APP_URL
 #error "SORVANE_HOSTED_APP_URL must be set by the build"
#endif

namespace sorvane
{
juce::String getPluginVersion() { return "1.1.12"; }
juce::String getReleaseTag() { return "vst-v" + getPluginVersion(); }
juce::String getBridgeVersion() { return "0.1.0"; }
juce::String getDefaultHostedAppUrl() { return SORVANE_HOSTED_APP_URL; }

juce::String escapeHtml (juce::String text)
{
    // "&" first, so the entities added below are not escaped again.
    return text.replace ("&", "&amp;")
               .replace ("<", "&lt;")
               .replace (">", "&gt;")
               .replace ("\"", "&quot;")
               .replace ("'", "&#39;");
}

bool isSupportedAudioExtension (juce::String extension)
{
    extension = extension.trim().toLowerCase();

    if (extension.startsWith ("."))
        extension = extension.substring (1);

    static const juce::StringArray supported { "wav", "aif", "aiff", "flac", "mp3", "m4a", "aac", "ogg" };
    return extension.isNotEmpty() && supported.contains (extension);
}

bool isSupportedAudioFile (const juce::File& file)
{
    return file.existsAsFile() && isSupportedAudioExtension (file.getFileExtension());
}
} // namespace sorvane
