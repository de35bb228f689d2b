// Dropped text and drag-out names of hostile shapes, timed on this machine: path extraction of
// 4 MiB and 8 MiB of each shape (the target: under 1 s for 4 MiB, and at most about 2.5 times
// that for twice the text) and "beginCachedArtifactWrite" with a 1 MiB file name (under 50 ms).
// Prints one line per case, each with the best of three runs, and exits non-zero when a target
// is missed. Run: cmake --build build --target sorvane_bench_intake && build/bench/sorvane_bench_intake
#include "bridge/DragOutCache.h"
#include "bridge/NativeBridgeSession.h"
#include "editor/DroppedItemIntake.h"
#include "../tests/RepeatedText.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
constexpr size_t mib = 1024 * 1024;

double bestOfThreeMs (const std::function<void()>& fn)
{
    double best = 1.0e12;

    for (int run = 0; run < 3; ++run)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        fn();
        best = juce::jmin (best, juce::Time::getMillisecondCounterHiRes() - start);
    }

    return best;
}

// Random bytes (none zero) held as they are in a string, the way the framework hands on text it
// did not check: its own conversion stops at the first sequence it decodes as zero, so the
// bytes are copied in place.
juce::String rawBytes (size_t bytes, juce::int64 seed)
{
    juce::Random random (seed);
    juce::String text;
    text.preallocateBytes (bytes + 1);
    auto* data = const_cast<char*> (text.toRawUTF8());

    for (size_t i = 0; i < bytes; ++i)
        data[i] = (char) (1 + random.nextInt (255));

    data[bytes] = 0;
    return text;
}

juce::String encoded (const juce::String& path)
{
    return juce::URL::addEscapeChars (path, false).replace ("%2F", "/");
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool allMet = true;

    const auto folder = juce::File::createTempFile ("sorvane intake bench");
    folder.createDirectory();
    juce::StringArray existing;

    for (auto name : { "Été – Take №1 音楽 🎵.wav", "kick 1.wav", "pad (final).flac", "vox+double.aiff" })
    {
        const auto file = folder.getChildFile (juce::String::fromUTF8 (name));
        file.replaceWithText ("RIFF");
        existing.add (file.getFullPathName());
    }

    const auto first = existing[0];

    struct Shape
    {
        const char* name;
        std::function<juce::String (size_t)> make;
    };

    const std::vector<Shape> shapes {
        { "lines of existing paths", [&] (size_t n) {
              juce::StringArray lines;
              for (const auto& p : existing)
                  lines.addArray ({ p + "\n", "file://" + encoded (p) + "\r\n", "\"" + p + "\"\n", "<" + p + "> file://" + encoded (p) + "\n" });
              return repeatTo (n, lines); } },
        { "one long line", [&] (size_t n) {
              return repeatTo (n, { "file://x%41+", "file:///nowhere/a.wav ", "FILE://localhost" + encoded (first) + " ", "~/", "%e9//" }); } },
        { "flat XML", [&] (size_t n) {
              return repeatTo (n, { "<item path=\"" + first + "\"/>", "<item>file://" + encoded (first) + "</item>", "<i a='x' b=\"y\">t</i>\n" },
                               "<?xml version=\"1.0\"?><list>", "</list>"); } },
        { "deep nesting", [&] (size_t n) { return repeatTo (n, { "<a>" }); } },
        { "nesting, blanks and \"/>\"", [&] (size_t n) {
              return repeatTo (n, { "< a>", "<a>/>", "<a x=\"/>\">", "<b y='/>' >t/>" }); } },
        { "repeated DOCTYPEs", [&] (size_t n) {
              return repeatTo (n, { "<!DOCTYPE a>", "<!DOCTYPE b [<!ENTITY e \"x\">]>\n" }, {}, "<r>" + first + "</r>"); } },
        { "binary junk", [&] (size_t n) { return rawBytes (n, 7); } },
    };

    std::printf ("extractDroppedFilePaths, best of 3 runs\n");
    std::printf ("%-28s %12s %12s %8s  %s\n", "shape", "4 MiB (ms)", "8 MiB (ms)", "ratio", "paths found");

    for (const auto& shape : shapes)
    {
        const auto small = shape.make (4 * mib);
        const auto large = shape.make (8 * mib);
        int found = 0;

        const auto smallMs = bestOfThreeMs ([&] { found = sorvane::extractDroppedFilePaths (small).size(); });
        const auto largeMs = bestOfThreeMs ([&] { sorvane::extractDroppedFilePaths (large); });
        // Below a few milliseconds the ratio is noise; only the time counts there.
        const auto ratio = largeMs / juce::jmax (smallMs, 1.0);
        const auto met = smallMs < 1000.0 && (ratio <= 2.5 || largeMs < 20.0);
        allMet = allMet && met;

        std::printf ("%-28s %12.1f %12.1f %8.2f  %d%s\n", shape.name, smallMs, largeMs, ratio, found, met ? "" : "  MISSED");

        if (std::strlen (small.toRawUTF8()) < 4 * mib)
        {
            std::printf ("  (the %s text is only %d bytes long)\n", shape.name, (int) std::strlen (small.toRawUTF8()));
            allMet = false;
        }
    }

    // A 1 MiB file name from the page, through the whole handler.
    const auto cache = folder.getChildFile ("VST Drag Out");
    sorvane::NativeBridgeSession session (cache, "standalone");
    const auto longName = repeatTo (mib, { juce::String::fromUTF8 ("Été – Take №1 音楽 🎵 "), "c:d*e?\"f<g>|", "\t." }) + ".wav";

    auto request = new juce::DynamicObject();
    request->setProperty ("filename", longName);
    request->setProperty ("mimeType", "audio/wav");
    const juce::var payload (request);

    juce::var reply;
    const auto beginMs = bestOfThreeMs ([&] { reply = session.beginCachedArtifactWrite (payload); });
    const auto sanitizeMs = bestOfThreeMs ([&] { sorvane::sanitizeDragOutFileName (longName); });
    const auto beginMet = beginMs < 50.0;
    allMet = allMet && beginMet;

    std::printf ("\nbeginCachedArtifactWrite, %d-byte name: %.2f ms%s (reply: %s)\n",
                 (int) longName.getNumBytesAsUTF8(), beginMs, beginMet ? "" : "  MISSED",
                 reply.getProperty ("ok", false) ? "ok" : reply.getProperty ("message", {}).toString().toRawUTF8());
    std::printf ("sanitizeDragOutFileName alone: %.2f ms\n", sanitizeMs);

    folder.deleteRecursively();
    std::printf ("\n%s\n", allMet ? "all targets met" : "TARGETS MISSED");
    return allMet ? 0 : 1;
}
