// Writes a file through the session's artifact-cache handlers in a loop, as the page would:
// begin, one appendCachedArtifactChunk per Base64 chunk, finish. Prints the throughput.
#include "bridge/NativeBridgeSession.h"

#include <chrono>
#include <iostream>

// Reads the whole source and encodes it before the clock starts, so the timings cover only the
// session calls and the small request objects built for them. The transferId from the begin reply
// ties the appends and the finish together. Exits with 2 when arguments are missing, and with 1
// when the source can't be read or an append or the finish is refused.
int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: sorvane_dragout_bench <source file> <cache folder> <chunk bytes>\n";
        return 2;
    }

    juce::MemoryBlock source;
    if (! juce::File (juce::String (juce::CharPointer_UTF8 (argv[1]))).loadFileAsData (source))
        return 1;

    const auto chunkBytes = (size_t) juce::String (argv[3]).getLargeIntValue();
    juce::StringArray chunks;

    // Each chunk is encoded on its own, and the last takes what remains: 10 bytes with a chunk
    // size of 4 give 4, 4 and 2.
    for (size_t offset = 0; offset < source.getSize(); offset += chunkBytes)
        chunks.add (juce::Base64::toBase64 (static_cast<const char*> (source.getData()) + offset,
                                            juce::jmin (chunkBytes, source.getSize() - offset)));

    sorvane::NativeBridgeSession session (juce::File (juce::String (juce::CharPointer_UTF8 (argv[2]))), "standalone");
    auto request = [] (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        // The returned var holds a counted reference to the object, so nothing here deletes it.
        auto object = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            object->setProperty (key, value);
        return juce::var (object);
    };

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto begun = session.beginCachedArtifactWrite (request ({ { "filename", "bench.wav" }, { "size", (juce::int64) source.getSize() } }));
    const auto id = begun["transferId"];

    for (int i = 0; i < chunks.size(); ++i)
        if (! (bool) session.appendCachedArtifactChunk (request ({ { "transferId", id }, { "chunkIndex", i }, { "base64", chunks[i] } }))["ok"])
            return 1;

    // Taken before the finish call, so the first figure leaves out its cost; both spans include
    // the begin call.
    const auto appended = Clock::now();
    const auto finished = session.finishCachedArtifactWrite (request ({ { "transferId", id } }));
    const auto done = Clock::now();

    if (! (bool) finished["ok"])
        return 1;

    const auto seconds = [] (auto a, auto b) { return std::chrono::duration<double> (b - a).count(); };
    // 64 MiB in 0.5 s prints as 128 MiB/s.
    const auto mib = (double) source.getSize() / (1024.0 * 1024.0);
    std::cout << "native appends: " << seconds (started, appended) << " s (" << mib / seconds (started, appended) << " MiB/s)\n"
              << "native appends + finish (flush and sync): " << seconds (started, done) << " s ("
              << mib / seconds (started, done) << " MiB/s)\n"
              << "path: " << finished["path"].toString() << "\n";
    return 0;
}
