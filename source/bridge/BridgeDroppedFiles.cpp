#include "bridge/NativeBridgeSession.h"

namespace sorvane
{
juce::var NativeBridgeSession::stageDroppedFile (const juce::File&)   { return makeUnsupportedResponse ("stageDroppedFile"); }
juce::var NativeBridgeSession::readDroppedFileChunk (const juce::var&) { return makeUnsupportedResponse ("readDroppedFileChunk"); }
juce::var NativeBridgeSession::releaseDroppedFile (const juce::var&)   { return makeUnsupportedResponse ("releaseDroppedFile"); }
} // namespace sorvane
