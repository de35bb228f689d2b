#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sorvane
{
class ExternalAuthCallbackServer;

// An artifact upload in progress: chunks go to partFile, which becomes targetFile at finish.
struct CachedArtifactTransfer
{
    juce::File partFile;
    juce::File targetFile;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::int64 expectedBytes = -1;
    juce::int64 writtenBytes = 0;
    int nextChunkIndex = 0;
    bool writeFailed = false; // a chunk write failed: the staging file is unsound, finish refuses it
};

// The native end of the page bridge, one per editor. Every call runs on the message thread and
// every outcome, failures included, is a reply object; nothing is thrown.
class NativeBridgeSession
{
public:
    NativeBridgeSession (juce::File dragOutCacheDirectory, juce::String hostKind);
    ~NativeBridgeSession();

    juce::var handleBridgeCall (juce::String method, const juce::var& payload);
    juce::String getHostKind() const;

    void setDragOutHandler (std::function<bool (const juce::File&)> handler);
    juce::var stageDroppedFile (const juce::File& file);

    // Browser sign-in through the loopback listener.
    juce::var beginExternalAuthCallback (const juce::var& payload);
    juce::var pollExternalAuthCallback (const juce::var& payload);
    juce::var cancelExternalAuthCallback (const juce::var& payload);

    // Artifact cache and drag-out.
    juce::var beginCachedArtifactWrite (const juce::var& payload);
    juce::var appendCachedArtifactChunk (const juce::var& payload);
    juce::var finishCachedArtifactWrite (const juce::var& payload);
    juce::var cancelCachedArtifactWrite (const juce::var& payload);
    juce::var beginDragOutArtifact (const juce::var& payload);

    // Dropped files read in chunks.
    juce::var readDroppedFileChunk (const juce::var& payload);
    juce::var releaseDroppedFile (const juce::var& payload);

private:
    juce::File dragOutCacheDirectory;
    juce::String hostKind;
    std::function<bool (const juce::File&)> dragOutHandler;
    std::map<std::string, CachedArtifactTransfer> artifactTransfers;
    std::map<std::string, juce::File> stagedDragOutFiles;
    std::map<std::string, juce::File> stagedDroppedFiles;
    std::unique_ptr<ExternalAuthCallbackServer> authCallbackServer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeBridgeSession)
};

// Process-wide fallback host kind ("vst" until the standalone shell sets "standalone").
void setDefaultHostKind (juce::String hostKind);
juce::String getDefaultHostKind();

// <user application data>/Sorvane/VST Drag Out; not created here.
juce::File getDragOutCacheDirectory();

// Reply builders and payload readers shared by the handlers.
juce::DynamicObject::Ptr makeResponseObject();
juce::var makeOkResponse();
juce::var makeErrorResponse (const juce::String& method, const juce::String& message);
juce::var makeUnsupportedResponse (const juce::String& method);
juce::String getStringProperty (const juce::var& payload, const juce::Identifier& name);
juce::int64 getIntegerProperty (const juce::var& payload, const juce::Identifier& name, juce::int64 fallback);
juce::String summarizeBridgePayload (const juce::String& method, const juce::var& payload);
// "[SorvaneVST] Bridge " + text, with every line separator of the text as a blank.
void logBridgeEvent (const juce::String& text);
juce::var makeBridgeHealth (const juce::String& hostKind);

// 32 lower-case hexadecimal digits of a random version-4 UUID.
juce::String makeBridgeId();
} // namespace sorvane
