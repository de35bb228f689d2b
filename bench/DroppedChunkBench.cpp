// Native side of reading a dropped file through the bridge: 64 MiB staged and read in default
// chunks with "readDroppedFileChunk", each reply turned into the JSON text that the framework
// hands to the page. Prints MB/s for the whole call and for its parts (file read, Base64, JSON).
#include "bridge/NativeBridgeSession.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
constexpr juce::int64 fileBytes = 64 * 1024 * 1024;

double mbPerSecond (juce::int64 bytes, double ms) { return ms > 0 ? (double) bytes / 1.0e6 / (ms / 1000.0) : 0.0; }

template <typename Fn>
double timeMs (Fn&& fn)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    fn();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto file = juce::File::createTempFile (".wav");
    {
        juce::MemoryBlock block (1 << 20);
        juce::Random random (1);
        random.fillBitsRandomly (block.getData(), block.getSize());
        juce::FileOutputStream out (file);

        for (juce::int64 written = 0; written < fileBytes; written += (juce::int64) block.getSize())
            out.write (block.getData(), block.getSize());
    }

    sorvane::NativeBridgeSession session (juce::File(), "standalone");
    const auto fileId = session.stageDroppedFile (file)["fileId"].toString();

    juce::int64 total = 0;
    size_t jsonChars = 0;
    double callMs = 0, jsonMs = 0;

    for (juce::int64 offset = 0;;)
    {
        auto payload = new juce::DynamicObject();
        payload->setProperty ("fileId", fileId);
        payload->setProperty ("offset", offset);

        juce::var reply;
        callMs += timeMs ([&] { reply = session.handleBridgeCall ("readDroppedFileChunk", juce::var (payload)); });
        jsonMs += timeMs ([&] { jsonChars += (size_t) juce::JSON::toString (reply, true).length(); });

        total += (int) reply["size"];
        offset = (juce::int64) reply["nextOffset"];

        if ((bool) reply["done"] || ! (bool) reply["ok"])
            break;
    }

    // The parts on their own, over the same bytes.
    juce::MemoryBlock chunk (1048576);
    double readMs = 0, base64Ms = 0;

    for (juce::int64 offset = 0; offset < fileBytes; offset += (juce::int64) chunk.getSize())
    {
        readMs += timeMs ([&] { juce::FileInputStream in (file); in.setPosition (offset); in.read (chunk.getData(), (int) chunk.getSize()); });
        base64Ms += timeMs ([&] { juce::ignoreUnused (juce::Base64::toBase64 (chunk.getData(), chunk.getSize())); });
    }

    file.deleteFile();

    std::cout << "bytes read through readDroppedFileChunk: " << total << "\n"
              << "readDroppedFileChunk (open, read, Base64, reply): " << mbPerSecond (total, callMs) << " MB/s\n"
              << "  file read alone:   " << mbPerSecond (fileBytes, readMs) << " MB/s\n"
              << "  Base64 alone:      " << mbPerSecond (fileBytes, base64Ms) << " MB/s\n"
              << "reply to JSON text:  " << mbPerSecond (total, jsonMs) << " MB/s (" << jsonChars << " characters)\n"
              << "call + JSON:         " << mbPerSecond (total, callMs + jsonMs) << " MB/s\n";

    return total == fileBytes ? 0 : 1;
}
