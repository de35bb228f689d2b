/*
 * Follows dropped files and dropped text through the editor, from the drop to the one payload that
 * goes to the page. A drop is first staged, which sorts out unsupported files, then a payload is
 * scheduled, and after a short delay it is emitted. The delay runs on the message loop, so a test
 * must keep the loop running before it can see the emission. The fixture switches the route on
 * itself and disconnects the page callbacks, so nothing but the test changes the layout. The last
 * tests cover the time window for late drag reports and paths that aren't valid UTF-8.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "editor/DroppedItemIntake.h"
#include "editor/EditorClock.h"
#include "editor/SorvaneAudioProcessorEditor.h"
#include "processor/SorvaneAudioProcessor.h"

namespace
{
using sorvane::test::runMessageLoopFor;
using sorvane::test::runMessageLoopUntil;
using sorvane::test::utf8;

// The drop route tests have types of the same names. The unnamed namespace keeps each set local to
// its own source file.
struct Diagnostic
{
    juce::String type;
    juce::var details;
};

// Only these types are recorded. The exact comparisons below therefore say nothing about others,
// and a new intake report has to be added here before a test can see it.
const juce::StringArray intakeTypes { "native-files-dropped", "native-text-dropped", "native-drop-staged",
                                      "native-drop-payload-scheduled", "native-drop-payload-emitted",
                                      "native-drop-catcher-hidden", "native-drop-catcher-shown",
                                      "native-drop-catcher-suppressed" };

// Joins the property names in the order they are stored, so a comparison fixes both the set and
// the order. A value that is no object gives an empty string.
juce::String keysOf (const juce::var& value)
{
    juce::StringArray keys;

    if (auto* o = value.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());

    return keys.joinIntoString (",");
}

class EditorIntake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile (utf8 (u8"-intake Été 音楽"));
        ASSERT_TRUE (folder.createDirectory());

        editor = std::make_unique<SorvaneAudioProcessorEditor> (processor);
        // Attached right after construction, so start-up reports are collected too; the clear at
        // the end of SetUp removes them.
        editor->onNativeDiagnosticEmitted = [this] (const juce::String& type, const juce::var& details)
        {
            if (intakeTypes.contains (type))
                diagnostics.push_back ({ type, details });
        };

        // Page loading would switch layouts and the route on its own schedule; these tests
        // drive both themselves.
        auto& webView = editor->getWebView();
        webView.stopTimer();
        webView.onNavigationStarted = nullptr;
        webView.onHostedPageReady = nullptr;
        webView.onOfflineFallbackShown = nullptr;

        // The page script reports the (non-import) route of each document it starts in; let
        // those reports pass before the tests switch the route on themselves.
        for (int seen = -1; seen != webView.scriptDiagnostics;)
        {
            // Runs until a whole 600 ms passes without a new report. Starting from -1 guarantees
            // at least one such round, even if the count is still zero.
            seen = webView.scriptDiagnostics;
            runMessageLoopFor (600);
        }

        // Switching the route can emit and log by itself, so both records are cleared afterwards.
        editor->setNativeImportDropEnabled (true, "test");
        diagnostics.clear();
        logger.lines.clear();
    }

    void TearDown() override
    {
        // The editor goes first, while the files it staged and the list its callback writes to
        // still exist.
        editor.reset();
        folder.deleteRecursively();
    }

    // The content is only zero bytes, since these tests look at names and sizes. The default is 8
    // bytes; tests that check a size pass their own.
    juce::String make (const juce::String& name, int bytes = 8)
    {
        auto file = folder.getChildFile (name);
        juce::MemoryBlock data ((size_t) bytes, true);
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        return file.getFullPathName();
    }

    juce::StringArray types() const
    {
        juce::StringArray result;

        for (const auto& d : diagnostics)
            result.add (d.type);

        return result;
    }

    // Returns the first report of a type, or nullptr. The pointer leads into the vector, so it is
    // good only until the next report is added or the list is cleared.
    const Diagnostic* find (const juce::String& type) const
    {
        for (const auto& d : diagnostics)
            if (d.type == type)
                return &d;

        return nullptr;
    }

    // Stays true once a payload has gone out, so a test that waits for a second one must clear
    // diagnostics in between.
    bool emitted() const { return find ("native-drop-payload-emitted") != nullptr; }

    sorvane::test::LogCapture logger;
    sorvane::test::ScopedEnvironmentVariable hostedUrl { "SORVANE_VST_URL", juce::String ("about:blank") };
    juce::File folder;
    SorvaneAudioProcessor processor;
    std::unique_ptr<SorvaneAudioProcessorEditor> editor;
    std::vector<Diagnostic> diagnostics;
};

TEST_F (EditorIntake, FilesDroppedOnTheCatcherAreStagedAndDeliveredAfter160Ms)
{
    const auto a = make (utf8 (u8"Été – Take №1 音楽 🎵.wav"), 100);
    const auto b = make (utf8 (u8"Basse №2 低音 🎸.wav"), 200);
    const auto note = make (utf8 (u8"note – 備考.txt"));

    editor->showNativeDropCatcher();
    diagnostics.clear();

    auto& catcher = editor->getDropCatcher();
    // The text file sits between the two audio files. Three go in, two are staged and one is
    // rejected, and b moves from index 2 to index 1 of the payload.
    catcher.filesDropped ({ a, note, b }, 10, 10);

    const auto scheduledAt = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (types(), (juce::StringArray { "native-files-dropped", "native-drop-staged", "native-drop-payload-scheduled" }));

    const auto& dropped = find ("native-files-dropped")->details;
    EXPECT_EQ (keysOf (dropped), "fileCount,files");
    EXPECT_EQ ((int) dropped["fileCount"], 3);
    EXPECT_EQ (dropped["files"][1]["path"].toString(), note);

    const auto& staged = find ("native-drop-staged")->details;
    EXPECT_EQ (keysOf (staged), "inputFileCount,stagedFileCount,rejectedFileCount,inputFiles");
    EXPECT_EQ ((int) staged["inputFileCount"], 3);
    EXPECT_EQ ((int) staged["stagedFileCount"], 2);
    EXPECT_EQ ((int) staged["rejectedFileCount"], 1);
    EXPECT_EQ (staged["inputFiles"].size(), 3);

    // Copied, not referenced: the var has to survive the reports that arrive while the message
    // loop runs. The copy still shares the same object, which the comparison after emission relies
    // on.
    const auto payload = find ("native-drop-payload-scheduled")->details;
    EXPECT_EQ (keysOf (payload), "files,rejectedFileCount");
    ASSERT_EQ (payload["files"].size(), 2);
    EXPECT_EQ (keysOf (payload["files"][0]), "ok,fileId,name,size,type,lastModified");
    EXPECT_EQ (payload["files"][0]["name"].toString(), utf8 (u8"Été – Take №1 音楽 🎵.wav"));
    EXPECT_EQ ((juce::int64) payload["files"][1]["size"], 200);
    EXPECT_EQ ((int) payload["rejectedFileCount"], 1);

    // The staged ids are readable through the bridge.
    auto request = new juce::DynamicObject();
    request->setProperty ("fileId", payload["files"][1]["fileId"]);
    EXPECT_EQ ((int) editor->getBridge().handleBridgeCall ("readDroppedFileChunk", juce::var (request))["size"], 200);

    // Nothing goes out before the catcher's delay, then the catcher is hidden and it goes out once.
    runMessageLoopUntil ([] { return false; }, 100);
    // On a busy machine the 100 ms wait may take longer, and the payload may then rightly be out.
    // The check is made only if less than 150 ms have really passed.
    if (juce::Time::getMillisecondCounterHiRes() - scheduledAt < 150)
        EXPECT_FALSE (emitted());

    ASSERT_TRUE (runMessageLoopUntil ([this] { return emitted(); }, 2000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - scheduledAt, 150.0); // measured just after scheduling
    // Leaves time for a wrong second emission to show up in the list below.
    runMessageLoopFor (50);

    EXPECT_EQ (types(), (juce::StringArray { "native-files-dropped", "native-drop-staged", "native-drop-payload-scheduled",
                                             "native-drop-catcher-hidden", "native-drop-payload-emitted" }));
    // Compares pointers: the object sent is the very one that was scheduled, not one built anew.
    EXPECT_EQ (find ("native-drop-payload-emitted")->details.getDynamicObject(), payload.getDynamicObject());
    EXPECT_FALSE (catcher.isVisible());
    EXPECT_TRUE (logger.lines.contains ("[SorvaneVST] Emitting staged native file drop to WebView"));
    // The two log lines must be neighbours, with the catcher hidden just before the payload goes
    // out.
    EXPECT_EQ (logger.lines.indexOf ("[SorvaneVST] Native drop catcher hidden; restoring WebView"),
               logger.lines.indexOf ("[SorvaneVST] Emitting staged native file drop to WebView") - 1);
}

TEST_F (EditorIntake, WebViewDropsGoOutAfter16MsWithoutTouchingTheLayout)
{
    const auto a = make (utf8 (u8"Été – Kick №1 音楽 🎵.flac"));
    // Enters through the web view instead of the catcher, so there is no report of dropped files
    // at the start and none of a hidden catcher at the end.
    editor->getWebView().onFilesDropped ({ a });

    EXPECT_EQ (types(), (juce::StringArray { "native-drop-staged", "native-drop-payload-scheduled" }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return emitted(); }, 1000));
    EXPECT_EQ (types(), (juce::StringArray { "native-drop-staged", "native-drop-payload-scheduled", "native-drop-payload-emitted" }));
}

TEST_F (EditorIntake, DropsWithoutAudioStillEndInOnePayloadWithAMessage)
{
    // An empty list has a message of its own and rejects nothing. A missing file is treated like
    // an unsupported one: one rejection and the same message.
    struct Case { juce::StringArray paths; juce::String message; int rejected; };
    const Case cases[] {
        { {}, "The DAW did not expose a readable audio file to the plugin.", 0 },
        { { make ("readme.txt") }, "The dropped item was not a supported audio file.", 1 },
        { { folder.getChildFile ("gone.wav").getFullPathName() }, "The dropped item was not a supported audio file.", 1 },
    };

    for (const auto& c : cases)
    {
        // Also resets emitted(), and makes find return the payload of this case and not that of
        // the one before.
        diagnostics.clear();
        editor->stageDroppedFiles (c.paths);

        const auto payload = find ("native-drop-payload-scheduled")->details;
        EXPECT_EQ (keysOf (payload), "files,rejectedFileCount,message");
        EXPECT_EQ (payload["files"].size(), 0);
        EXPECT_EQ ((int) payload["rejectedFileCount"], c.rejected);
        EXPECT_EQ (payload["message"].toString(), c.message);
        // Waiting here keeps the delivery of one case from being counted for the next.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return emitted(); }, 1000));
    }
}

TEST_F (EditorIntake, TextDropsNamingFilesAreStagedAndOthersGetTheTextPayload)
{
    const auto a = make (utf8 (u8"Été – Take №1 音楽 🎵.wav"));
    editor->showNativeDropCatcher();
    auto& catcher = editor->getDropCatcher();

    diagnostics.clear();
    // Only the blanks are escaped; the other characters stay as they are. A path found in text
    // takes the same way as dropped files from staging on.
    catcher.textDropped ("file://" + a.replace (" ", "%20"), 0, 0);
    EXPECT_EQ (types(), (juce::StringArray { "native-text-dropped", "native-drop-staged", "native-drop-payload-scheduled" }));
    EXPECT_EQ (find ("native-drop-payload-scheduled")->details["files"][0]["name"].toString(), utf8 (u8"Été – Take №1 音楽 🎵.wav"));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return emitted(); }, 1000));

    // The first delivery hid the catcher, so it is shown again for the second drop.
    editor->showNativeDropCatcher();
    diagnostics.clear();
    const auto text = utf8 (u8"<clip name=\"Été – Take №1 音楽 🎵\">\r\nno path here\u2028</clip>");
    catcher.textDropped (text, 0, 0);

    EXPECT_EQ (types(), (juce::StringArray { "native-text-dropped", "native-drop-payload-scheduled" }));
    const auto& dropped = find ("native-text-dropped")->details;
    EXPECT_EQ (keysOf (dropped), "textLength,textPreview");
    EXPECT_EQ ((int) dropped["textLength"], text.length());
    // Line breaks become blanks one character at a time: "\\r\\n" gives two and U+2028 gives one.
    // The length above is that of the text before this change, in characters.
    EXPECT_EQ (dropped["textPreview"].toString(), utf8 (u8"<clip name=\"Été – Take №1 音楽 🎵\">  no path here </clip>"));

    const auto payload = find ("native-drop-payload-scheduled")->details;
    EXPECT_EQ (keysOf (payload), "files,rejectedFileCount,message,textPreview");
    // No file was named, so the dropped text as a whole counts as the one rejected item.
    EXPECT_EQ ((int) payload["rejectedFileCount"], 1);
    EXPECT_EQ (payload["message"].toString(), "The DAW drop only exposed text/XML, and no readable audio file path was found.");
    EXPECT_EQ (payload["textPreview"].toString(), dropped["textPreview"].toString());
    ASSERT_TRUE (runMessageLoopUntil ([this] { return emitted(); }, 1000));
}

TEST_F (EditorIntake, ACatcherHiddenBeforeTheDelayIsNotHiddenAgain)
{
    editor->showNativeDropCatcher();
    editor->getDropCatcher().filesDropped ({ make ("a.wav") }, 0, 0);
    // Hides the catcher while the payload is still waiting. The delivery must go on without it and
    // not report it as hidden a second time.
    editor->showWebView();
    diagnostics.clear();

    ASSERT_TRUE (runMessageLoopUntil ([this] { return emitted(); }, 1000));
    EXPECT_EQ (types(), juce::StringArray { "native-drop-payload-emitted" });
}

TEST_F (EditorIntake, AnEditorClosedWithinTheDelayDeliversNothing)
{
    editor->showNativeDropCatcher();
    editor->getDropCatcher().filesDropped ({ make ("a.wav") }, 0, 0);
    ASSERT_NE (find ("native-drop-payload-scheduled"), nullptr);

    // Destroys the editor while its payload is pending, then runs the loop for 300 ms, well past
    // the 160 ms delay. A callback that still reached the editor would show here. The record
    // belongs to the fixture and can still be read.
    editor.reset();
    runMessageLoopFor (300);

    EXPECT_FALSE (emitted());
    EXPECT_FALSE (logger.lines.contains ("[SorvaneVST] Emitting staged native file drop to WebView"));
}

struct FakeClock final : sorvane::clock::Source
{
    FakeClock() { sorvane::clock::setSourceForTesting (this); }
    ~FakeClock() override { sorvane::clock::setSourceForTesting (nullptr); }
    double getMillisecondCounterHiRes() override { return nowMs; }
    double nowMs = 500000.0;
};

TEST_F (EditorIntake, EachSchedulingOpensAThreeSecondLateDragWindow)
{
    FakeClock clock;
    auto dragStarted = new juce::DynamicObject();
    dragStarted->setProperty ("type", "host-file-drag-started");
    const juce::var report (dragStarted);

    editor->stageDroppedFiles ({ make ("a.wav") });
    clock.nowMs += 1000;
    editor->stageDroppedFiles ({ make ("b.wav") }); // a second drop moves the window on

    diagnostics.clear();
    // The first drop at 500000 would close its window at 503000, the second at 501000 moves the
    // end to 504000. The time is now 503999, so the report is still ignored, which it would not be
    // if only the first drop counted.
    clock.nowMs += 2999;
    editor->handleWebViewDiagnostic (report);
    EXPECT_EQ (types(), juce::StringArray { "native-drop-catcher-suppressed" });
    EXPECT_TRUE (logger.lines.contains ("[SorvaneVST] Ignoring late host-file-drag-started after native drop"));

    diagnostics.clear();
    // Exactly 3000 ms after the second drop the window is over, and the same report brings up the
    // catcher.
    clock.nowMs += 1;
    editor->handleWebViewDiagnostic (report);
    EXPECT_EQ (types(), juce::StringArray { "native-drop-catcher-shown" });
}
} // namespace

// The fixture sits in an unnamed namespace, but its name can still be used here because this is
// the same source file.
TEST_F (EditorIntake, PathsThatAreNotUtf8AreRejectedWithoutBecomingFiles)
{
    // What the framework hands over for a desktop drop of file:///<folder>/caf%e9//x.wav: it
    // decodes the escapes itself, so the path holds a byte that is not UTF-8. A juce::File of it
    // never returns, so a fault here shows as this test's time limit.
    const auto broken = juce::URL::removeEscapeChars (folder.getFullPathName() + "/caf%e9//x.wav");
    // The path above holds the lone byte E9, which in UTF-8 must be followed by continuation
    // bytes, and a slash is none. This second path is valid, so the test can tell that one bad
    // entry doesn't spoil the whole drop.
    const auto good = make (juce::String::fromUTF8 ("Été – Take №1 音楽 🎵.wav"), 16);
    ASSERT_FALSE (sorvane::isUsableDroppedPath (broken));
    ASSERT_TRUE (sorvane::isUsableDroppedPath (good));

    editor->showNativeDropCatcher();
    diagnostics.clear();
    editor->getDropCatcher().filesDropped ({ broken, good }, 5, 5);

    const auto& described = find ("native-files-dropped")->details["files"];
    ASSERT_EQ (described.size(), 2);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The path is still reported,
    // with that character in place of the bad byte and the doubled slash kept.
    EXPECT_EQ (described[0]["path"].toString(), folder.getFullPathName() + juce::String::fromUTF8 ("/caf\xef\xbf\xbd//x.wav"));
    EXPECT_EQ (described[0]["name"].toString(), "x.wav");
    EXPECT_FALSE ((bool) described[0]["exists"]);
    EXPECT_TRUE ((bool) described[1]["exists"]);

    const auto payload = find ("native-drop-payload-scheduled")->details;
    ASSERT_EQ (payload["files"].size(), 1);
    EXPECT_EQ (payload["files"][0]["name"].toString(), juce::String::fromUTF8 ("Été – Take №1 音楽 🎵.wav"));
    EXPECT_EQ ((int) payload["rejectedFileCount"], 1);
    // The message belongs to drops that staged nothing. One file got through here, so only the
    // count tells of the rejected one.
    EXPECT_FALSE (payload.hasProperty ("message"));
    EXPECT_TRUE (logger.lines.contains ("[SorvaneVST] Dropped path rejected, it is not valid UTF-8: " + folder.getFullPathName()
                                     + juce::String::fromUTF8 ("/caf\xef\xbf\xbd//x.wav"))) << logger.lines.joinIntoString ("\n");

    // The web view's drag-over test meets the same paths on every move.
    auto& webView = editor->getWebView();
    EXPECT_FALSE (webView.isInterestedInFileDrag ({ broken }));
    // One usable audio path is enough to accept the drag, whatever comes with it.
    EXPECT_TRUE (webView.isInterestedInFileDrag ({ broken, good }));

    ASSERT_TRUE (runMessageLoopUntil ([this] { return emitted(); }, 2000));
}
