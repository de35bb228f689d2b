#include "bridge/NativeBridgeSession.h"

namespace sorvane
{
void NativeBridgeSession::setDragOutHandler (std::function<bool (const juce::File&)> handler) { dragOutHandler = std::move (handler); }
juce::var NativeBridgeSession::beginCachedArtifactWrite (const juce::var&)  { return makeUnsupportedResponse ("beginCachedArtifactWrite"); }
juce::var NativeBridgeSession::appendCachedArtifactChunk (const juce::var&) { return makeUnsupportedResponse ("appendCachedArtifactChunk"); }
juce::var NativeBridgeSession::finishCachedArtifactWrite (const juce::var&) { return makeUnsupportedResponse ("finishCachedArtifactWrite"); }
juce::var NativeBridgeSession::cancelCachedArtifactWrite (const juce::var&) { return makeUnsupportedResponse ("cancelCachedArtifactWrite"); }
juce::var NativeBridgeSession::beginDragOutArtifact (const juce::var&)      { return makeUnsupportedResponse ("beginDragOutArtifact"); }
} // namespace sorvane
