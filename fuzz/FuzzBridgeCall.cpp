// handleBridgeCall with any method name and any payload, several calls per input on one session.
// Every call must give a reply object and nothing may throw. Files may only appear in the
// drag-out cache folder and the temporary folder; run through fuzz/run-target, which points
// HOME, TMPDIR and PATH into a sandbox (PATH empty: openExternalUrl finds no browser opener)
// and checks the sandbox afterwards.
//
// Input: a sequence of calls, each "<method or #index>\n<payload JSON>\n\n". A payload string
// "@N" stands for the Nth id seen so far (staged dropped files, transfers, artifacts, sign-ins),
// so inputs can chain begin, append, finish and drag calls.

#include "FuzzSupport.h"
#include "bridge/NativeBridgeSession.h"

#include <juce_events/juce_events.h>

#include <set>

using namespace sorvane;
using sorvane::fuzz::check;

namespace
{
const char* const methods[] = {
    "getBridgeHealth", "getAuthState", "startLoginPairing", "openFilePicker", "logout", "logEvent",
    "openExternalUrl", "beginExternalAuthCallback", "pollExternalAuthCallback",
    "cancelExternalAuthCallback", "beginCachedArtifactWrite", "appendCachedArtifactChunk",
    "finishCachedArtifactWrite", "cancelCachedArtifactWrite", "beginDragOutArtifact",
    "readDroppedFileChunk", "releaseDroppedFile",
};

juce::File sandboxFolder (const char* variable)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (variable, {});
    check (juce::File::isAbsolutePath (path), juce::String (variable) + " must be set by fuzz/run-target");
    return juce::File (path);
}

struct Fixture
{
    juce::File cache = getDragOutCacheDirectory();
    juce::File temp = sandboxFolder ("TMPDIR");
    juce::Array<juce::File> dropped;

    Fixture()
    {
        check (cache.isAChildOf (sandboxFolder ("HOME")), "the cache folder must lie in the sandbox's HOME");
        check (juce::SystemStats::getEnvironmentVariable ("PATH", "x").isEmpty()
                   || ! juce::File (juce::SystemStats::getEnvironmentVariable ("PATH", {})).getChildFile ("xdg-open").exists(),
               "PATH must not reach a browser opener");

        const auto folder = temp.getChildFile ("dropped");
        folder.createDirectory();
        juce::MemoryBlock bytes;
        for (int i = 0; i < 3000; ++i)
            bytes.append ("RIFF", 4);

        for (auto name : { "a.wav", "b c.flac", "empty.mp3" })
        {
            auto file = folder.getChildFile (name);
            file.replaceWithData (bytes.getData(), juce::String (name) == "empty.mp3" ? 0 : bytes.getSize());
            dropped.add (file);
        }
    }
};

void collectIds (const juce::var& reply, juce::StringArray& ids)
{
    if (auto* object = reply.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (property.value.isString() && property.name.toString().endsWithIgnoreCase ("id"))
                ids.addIfNotAlreadyThere (property.value.toString());
}

juce::var substituteIds (const juce::var& value, const juce::StringArray& ids, int depth = 0)
{
    if (depth > 64)
        return value;

    if (value.isString())
    {
        const auto text = value.toString();
        if (text.startsWithChar ('@') && text.length() <= 4 && text.substring (1).containsOnly ("0123456789") && ! ids.isEmpty())
            return ids[text.substring (1).getIntValue() % ids.size()];
        return value;
    }

    if (auto* object = value.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            object->setProperty (property.name, substituteIds (property.value, ids, depth + 1));
        return value;
    }

    if (auto* array = value.getArray())
        for (auto& element : *array)
            element = substituteIds (element, ids, depth + 1);

    return value;
}

void checkFileIsAllowed (const juce::File& file, const Fixture& fixture)
{
    check (file.isAChildOf (fixture.cache) || file.isAChildOf (fixture.temp),
           "a file outside the cache and temporary folders: " + file.getFullPathName());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    sorvane::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;

    // Calls reach the session as JSON from the web view, which is always valid UTF-8.
    const auto text = sorvane::fuzz::textFromInput (data, size);
    if (! text)
        return -1;

    const auto input = *text;
    const auto calls = juce::StringArray::fromTokens (input.replace ("\n\n", "\x01"), "\x01", {});

    juce::StringArray ids;

    {
        NativeBridgeSession session (fixture.cache, "vst3");
        session.setDragOutHandler ([] (const juce::File& file)
        {
            checkFileIsAllowed (file, fixture);
            check (file.existsAsFile(), "drag-out of a file that does not exist: " + file.getFullPathName());
            return true;
        });

        for (const auto& file : fixture.dropped)
            collectIds (session.stageDroppedFile (file), ids);

        for (int i = 0; i < juce::jmin (calls.size(), 32); ++i)
        {
            auto method = calls[i].upToFirstOccurrenceOf ("\n", false, false);
            const auto payloadText = calls[i].fromFirstOccurrenceOf ("\n", false, false);

            if (method.startsWithChar ('#'))
                method = methods[(size_t) method.substring (1).getIntValue() % std::size (methods)];

            juce::var payload;
            if (juce::JSON::parse (payloadText, payload).failed())
                payload = juce::var (payloadText);

            payload = substituteIds (payload, ids);

            juce::var reply;
            try
            {
                reply = session.handleBridgeCall (method, payload);
            }
            catch (...)
            {
                sorvane::fuzz::fail ("handleBridgeCall threw for " + method);
            }

            check (reply.getDynamicObject() != nullptr, "no reply object for " + method);
            collectIds (reply, ids);

            // The reply must be something the page can receive.
            juce::var parsed;
            check (juce::JSON::parse (juce::JSON::toString (reply), parsed).wasOk(), "reply is not JSON for " + method);
        }
    }

    // Files the session left behind stay in their folders.
    for (const auto& entry : juce::RangedDirectoryIterator (fixture.cache, true, "*", juce::File::findFilesAndDirectories))
        checkFileIsAllowed (entry.getFile(), fixture);

    // Each input starts from an empty cache; otherwise unique-name searches slow every later run.
    fixture.cache.deleteRecursively();
    return 0;
}
