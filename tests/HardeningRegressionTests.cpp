#include <gtest/gtest.h>

#include "bridge/DragOutCache.h"
#include "bridge/ExternalAuthCallbackServer.h"
#include "bridge/PlatformLayer.h"
#include "bridge/SorvaneConstants.h"
#include "editor/DroppedItemIntake.h"
#include "editor/PageDiagnostics.h"
#include "editor/SorvaneWebBrowserComponent.h"

#include <cstdlib>
#include <future>

// Inputs that fuzzing found, each kept as a case here.

using namespace sorvane;

TEST (FuzzRegressions, NameThatTrimsToDotsAfterItsLastSlash)
{
    // Trimmed only after the last "/" was taken, these used to come out as "." or "..".
    const juce::File folder ("/cache/VST Drag Out");

    for (const auto* fileName : { "a/ ..", "x\\ .", "/ .. ", "dir/   ..", "\\  .. " })
    {
        const auto name = sanitizeDragOutFileName (fileName);
        EXPECT_EQ (name, "sorvane-audio.wav") << fileName;
        EXPECT_EQ (makeChildFileInFolder (folder, name).getParentDirectory(), folder) << fileName;
        EXPECT_EQ (makeDragOutFileName (fileName, "audio/flac"), "sorvane-audio.wav") << fileName;
    }

    // Dots that are part of a longer name stay.
    EXPECT_EQ (sanitizeDragOutFileName ("a/ ...wav"), "...wav");
    EXPECT_EQ (sanitizeDragOutFileName ("a/ .. x"), ".. x");
}

TEST (FuzzRegressions, RequestHeadWithBrokenUtf8IsValidText)
{
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));

    struct Case { std::string bytes; juce::String head; };
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);
    const Case cases[] = {
        // A value past U+10FFFF, a UTF-16 surrogate, an overlong "/" and a cut sequence at the end.
        { "GET /\xf7\xbf\xbf\xbf HTTP/1.1\r\n\r\n", "GET /" + replacement + replacement + replacement + replacement + " HTTP/1.1\r\n\r\n" },
        { "GET /\xed\xa0\x80x", "GET /" + replacement + replacement + replacement + "x" },
        { "GET /\xc0\xaf", "GET /" + replacement + replacement },
        { "GET /\xc3", "GET /" + replacement },
        // A zero byte no longer cuts the head short.
        { std::string ("GET /a\0b", 8), "GET /a" + replacement + "b" },
        // Well-formed text passes unchanged.
        { "GET /caf\xc3\xa9 \xf0\x9f\x8e\xb5", juce::String::fromUTF8 ("GET /caf\xc3\xa9 \xf0\x9f\x8e\xb5") },
    };

    for (const auto& c : cases)
    {
        juce::StreamingSocket client;
        ASSERT_TRUE (client.connect ("127.0.0.1", listener.getBoundPort(), 1000));
        ASSERT_EQ (client.write (c.bytes.data(), (int) c.bytes.size()), (int) c.bytes.size());
        client.close();

        std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
        ASSERT_NE (connection, nullptr);

        const auto head = readHttpRequestHead (*connection, 2000);
        EXPECT_EQ (head, c.head) << c.bytes;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (head.toRawUTF8(), (int) head.getNumBytesAsUTF8()));
    }
}

TEST (FuzzRegressions, DroppedAddressWithNonUtf8EscapesDoesNotHang)
{
    const auto folder = juce::File::createTempFile ("sorvane-fuzz-regression");
    ASSERT_TRUE (folder.createDirectory());
    const auto audio = folder.getChildFile ("a.wav");
    ASSERT_TRUE (audio.replaceWithText ("RIFF"));
    const auto dir = folder.getFullPathName();

    struct Case { juce::String text; juce::StringArray expected; };
    const Case cases[] = {
        // "%e9" is Latin-1, not UTF-8: the decoded path once became a broken string on which the
        // framework's separator clean-up looped for ever (a frozen host).
        { "file://" + dir + "/caf%e9%12//a.wav", {} },
        { "file://" + dir + "/%ff%fe//a.wav\nfile://" + dir + "/%c3//x.wav", {} },
        // A zero byte no longer cuts the address short to name another file.
        { "file://" + dir + "/a.wav%00.txt", {} },
        // Escapes of real UTF-8 still decode.
        { "file://" + dir + "/%61.wav", { audio.getFullPathName() } },
    };

    for (const auto& c : cases)
    {
        auto result = std::async (std::launch::async, [text = c.text] { return extractDroppedFilePaths (text); });

        if (result.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            ADD_FAILURE() << "extractDroppedFilePaths hangs on " << c.text;
            std::abort(); // the spinning thread cannot be stopped
        }

        EXPECT_EQ (result.get(), c.expected) << c.text;
    }

    folder.deleteRecursively();
}

TEST (ShutdownRegressions, WebViewLibrariesStayLoadedOnceAWebViewExists)
{
    // Found by the end-to-end quit test: the framework unloads these at shutdown while their
    // threads still run. Constructing the web view pins them; every one it loaded is found.
    SorvaneWebBrowserComponent webView (juce::WebBrowserComponent::Options{});
    EXPECT_GE (platform::keepWebViewLibrariesLoaded(), 5); // WebKit, its script engine and HTTP library, GTK, GLib
}

TEST (FuzzRegressions, EscapedBytesThatAreNotUtf8EndNoComparisonEarly)
{
    // "%80" decoded by the framework's unescaping left a broken string that compared equal to
    // its text before the escape: "/studio/%80sth" passed as "/studio/", a state with junk after
    // it as the state.
    EXPECT_FALSE (isHostedAppRoute ("HTTPS://x/studio/%80sth"));
    EXPECT_FALSE (isHostedAppRoute ("https://x/vst%C3"));
    EXPECT_TRUE (isHostedAppRoute ("https://x/%76st/"));

    const juce::String state { "0123456789abcdef0123456789abcdef" };
    EXPECT_FALSE (callbackTargetMatches (authCallbackPath + "?state=" + state + "%80junk", state));
    EXPECT_FALSE (callbackTargetMatches (authCallbackPath + "?st%61te%ff=" + state, state));
    EXPECT_TRUE (callbackTargetMatches (authCallbackPath + "?st%61te=" + state + "&x=%80", state));

    EXPECT_EQ (decodeUrlEscapes ("a+b%2B%41%4%zz%", PlusSign::asSpace), "a b+A%4%zz%");
    EXPECT_EQ (decodeUrlEscapes ("a+b%2B%41%4%zz%", PlusSign::keep), "a+b+A%4%zz%");
    EXPECT_EQ (decodeUrlEscapes ("caf%C3%A9%80", PlusSign::asSpace), juce::String::fromUTF8 ("caf\xc3\xa9\xef\xbf\xbd"));
}
