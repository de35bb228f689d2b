/*
 * Checks the loading overlay and the native drop catcher, first through their pure layout and text
 * functions and then through the components. Component tests render into an image in memory and
 * compare single pixels at points taken from the same layout functions, so no window is needed.
 * Overlay tests replace the shared clock and move it by hand, which makes the six-second threshold
 * exact without waiting. Catcher tests call the drag and drop methods directly, as a drag would,
 * and watch the callbacks, the timer and the frame colour.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "editor/EditorClock.h"
#include "editor/SorvaneLoadingComponent.h"
#include "editor/SorvaneNativeDropCatcherComponent.h"

namespace
{
using IntRect = juce::Rectangle<int>;
using sorvane::test::utf8;
using FloatRect = juce::Rectangle<float>;

// The three colours are full ARGB values with an opaque alpha byte, because they are compared with
// getARGB().
constexpr juce::uint32 accent = 0xffff5733;
constexpr juce::uint32 background = 0xff07070a;
constexpr juce::uint32 received = 0xff40d873;

// Installs itself as the global time source for its lifetime. Declare it before the component
// under test, so that the component is destroyed first and does not outlive the clock it reads.
struct FakeClock final : sorvane::clock::Source
{
    FakeClock() { sorvane::clock::setSourceForTesting (this); }
    ~FakeClock() override { sorvane::clock::setSourceForTesting (nullptr); }
    double getMillisecondCounterHiRes() override { return nowMs; }
    // Must not start at 0, because a start time of 0 means that the overlay has none.
    double nowMs = 100000.0;
};

// The component must have its bounds set first, since they give the image its size. Painting the
// entire component includes its children.
juce::Image paintToImage (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Rounds to whole pixels, so pass points well inside a shape or on a known pixel row.
juce::uint32 pixelAt (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y)).getARGB();
}

// ---- loading overlay ---------------------------------------------------------------------

struct OverlayCase
{
    // margin, headline, waiting and status are compared only when details is true; the other rows
    // leave them at zero or empty.
    int width, height;
    bool details;
    FloatRect logoBox;
    IntRect label;
    int margin;
    IntRect headline, waiting, status;
};

TEST (LoadingOverlayLayout, GeometryTable)
{
    // For 840 x 600 the 96 x 64 logo box is centred at (840 - 96) / 2 = 372 and (600 - 64) / 2 =
    // 268, and the label starts 14 below it at 346. Details move both up by 96, to 172 and 250.
    // The headline follows 56 below the label's end at 326, and the status area ends 40 above the
    // bottom: 392 + 168 = 560.
    const OverlayCase cases[] = {
        { 840, 600, false, { 372.0f, 268.0f, 96.0f, 64.0f }, { 372, 346, 96, 20 }, 0, {}, {}, {} },
        { 840, 600, true,  { 372.0f, 172.0f, 96.0f, 64.0f }, { 372, 250, 96, 20 }, 48,
          { 48, 326, 744, 30 }, { 48, 356, 744, 28 }, { 48, 392, 744, 168 } },
        { 320, 320, true,  { 112.0f, 32.0f, 96.0f, 64.0f },  { 112, 110, 96, 20 }, 26,
          { 26, 186, 268, 30 }, { 26, 216, 268, 28 }, { 26, 252, 268, 28 } },
        // Half pixels round to the even neighbour.
        { 841, 601, false, { 372.5f, 268.5f, 96.0f, 64.0f }, { 372, 346, 96, 20 }, 0, {}, {}, {} },
        { 841, 601, true,  { 372.5f, 172.5f, 96.0f, 64.0f }, { 372, 250, 96, 20 }, 48,
          { 48, 326, 745, 30 }, { 48, 356, 745, 28 }, { 48, 392, 745, 169 } },
        // Too low for details: the label cut takes the whole area; nothing is left to draw in.
        { 840, 100, true,  { 372.0f, -78.0f, 96.0f, 64.0f }, { 372, 0, 96, 20 }, 48,
          { 48, 68, 744, 0 }, { 48, 68, 744, 0 }, { 48, 76, 744, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height) + (c.details ? " details" : ""));
        const auto layout = sorvane::computeLoadingOverlayLayout ({ 0, 0, c.width, c.height }, c.details);

        EXPECT_EQ (layout.logoBox, c.logoBox);
        EXPECT_EQ (layout.labelArea, c.label);

        if (c.details)
        {
            EXPECT_EQ (layout.margin, c.margin);
            EXPECT_EQ (layout.headlineArea, c.headline);
            EXPECT_EQ (layout.waitingArea, c.waiting);
            EXPECT_EQ (layout.statusArea, c.status);
        }
        else
        {
            // Without details the three text areas must be empty, not just unused.
            EXPECT_TRUE (layout.headlineArea.isEmpty() && layout.waitingArea.isEmpty() && layout.statusArea.isEmpty());
        }
    }
}

TEST (LoadingOverlayLayout, BarsAreSixEqualWidthsCentredOnTheLogo)
{
    const auto layout = sorvane::computeLoadingOverlayLayout ({ 0, 0, 840, 600 }, false);
    // Six bars and five gaps of the same width make 11 units, and the logo box is 13 units wide,
    // so one unit stays free on either side. One unit is about 7.38 pixels.
    const auto b = 96.0f / 13.0f;
    const float heights[] = { 8.0f, 18.0f, 56.0f, 34.0f, 22.0f, 13.0f };

    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE ((int) i);
        const auto& bar = layout.bars[i];
        // The group is centred on x = 420, so it begins 5.5 units to the left, at about 379.4, and
        // each bar starts two units after the one before.
        EXPECT_NEAR (bar.getX(), 420.0f - 5.5f * b + 2.0f * b * (float) i, 1.0e-3f);
        EXPECT_NEAR (bar.getWidth(), b, 1.0e-4f);
        EXPECT_FLOAT_EQ (bar.getHeight(), heights[i]);
        // Bars of different heights share a centre line, 268 + 32 = 300, and not a base line.
        EXPECT_FLOAT_EQ (bar.getCentreY(), 300.0f);
    }

    EXPECT_NEAR (layout.bars[5].getRight() - layout.bars[0].getX(), 11.0f * b, 1.0e-3f);
}

TEST (LoadingOverlayLayout, DetailsNeedSixSecondsAndText)
{
    const juce::uint32 start = 50000;

    // The limit is inclusive: 5999 ms is too early and 6000 ms is enough. Empty text blocks the
    // details after any wait, and so does a start time of 0.
    EXPECT_FALSE (sorvane::shouldShowLoadingDetails (start, start + 5999, "State: loading"));
    EXPECT_TRUE (sorvane::shouldShowLoadingDetails (start, start + 6000, "State: loading"));
    EXPECT_FALSE (sorvane::shouldShowLoadingDetails (start, start + 600000, {}));
    EXPECT_FALSE (sorvane::shouldShowLoadingDetails (0, 600000, "State: loading"));

    // The 32-bit counter wraps after about 49 days; elapsed time survives the wrap.
    EXPECT_EQ (sorvane::getLoadingElapsedMs (0xffffff00u, 0x00000100u), 0x200);
    // Elapsed time across the wrap is 0x1800, or 6144 ms, just over the limit. A plain comparison
    // of the two counter values would see the end before the start.
    EXPECT_TRUE (sorvane::shouldShowLoadingDetails (0xfffff000u, 0x00000800u, "x"));

    EXPECT_EQ (sorvane::makeLoadingWaitingLine (sorvane::getLoadingElapsedMs (start, start + 6000)),
               "Waiting 6s for the WebView to report ready or an error.");
    // Seconds are cut, not rounded, so 7999 ms still reads 7s. An unset start gives 0s instead of
    // the full counter value.
    EXPECT_EQ (sorvane::makeLoadingWaitingLine (sorvane::getLoadingElapsedMs (start, start + 7999)),
               "Waiting 7s for the WebView to report ready or an error.");
    EXPECT_EQ (sorvane::makeLoadingWaitingLine (sorvane::getLoadingElapsedMs (0, 7999)),
               "Waiting 0s for the WebView to report ready or an error.");
}

TEST (LoadingOverlayLayout, VersionLabel)
{
    // A leading "vst-" in any letter case is replaced by "VST ", and a tag without it just gets
    // the prefix. The exact text "dev" gives no label, but this comparison minds the case, so
    // "Dev" does give one.
    EXPECT_EQ (sorvane::makeLoadingVersionLabel ("vst-v1.1.12"), "VST v1.1.12");
    EXPECT_EQ (sorvane::makeLoadingVersionLabel ("  VST-v2.0.0 "), "VST v2.0.0");
    EXPECT_EQ (sorvane::makeLoadingVersionLabel ("v3"), "VST v3");
    EXPECT_EQ (sorvane::makeLoadingVersionLabel ("dev"), "");
    EXPECT_EQ (sorvane::makeLoadingVersionLabel ("   "), "");
    EXPECT_EQ (sorvane::makeLoadingVersionLabel ("Dev"), "VST Dev");
}

TEST (LoadingOverlay, PaintsTheLayoutAndMovesTheLogoUpOnceDetailsShow)
{
    FakeClock clock;
    SorvaneLoadingComponent overlay;
    EXPECT_TRUE (overlay.isOpaque());
    overlay.setBounds (0, 0, 840, 600);
    // Set before time advances, because details need both the text and the wait.
    overlay.statusText = "State: loading";
    overlay.setVisible (true);

    // Showing the overlay is what stamps the start time and starts the one-second timer.
    EXPECT_EQ (overlay.startTimeMs, (juce::uint32) clock.nowMs);
    EXPECT_TRUE (overlay.isTimerRunning());
    EXPECT_EQ (overlay.getTimerInterval(), 1000);

    const auto plain = sorvane::computeLoadingOverlayLayout (overlay.getLocalBounds(), false);
    const auto detailed = sorvane::computeLoadingOverlayLayout (overlay.getLocalBounds(), true);
    // Index of the 56-pixel bar. Its centre moves from y = 300 to 204, further than its height, so
    // each sample point lies on plain background in the other layout.
    const auto tallBar = 2;

    clock.nowMs += 5999;
    auto image = paintToImage (overlay);
    EXPECT_EQ (pixelAt (image, plain.bars[tallBar].getCentre()), accent);
    EXPECT_EQ (pixelAt (image, detailed.bars[tallBar].getCentre()), background);

    // One more millisecond makes exactly 6000, and the next paint alone must switch the layout;
    // the timer does not have to fire.
    clock.nowMs += 1;
    image = paintToImage (overlay);
    EXPECT_EQ (pixelAt (image, plain.bars[tallBar].getCentre()), background);
    EXPECT_EQ (pixelAt (image, detailed.bars[tallBar].getCentre()), accent);

    // Without text there is nothing to detail, however long the wait.
    overlay.statusText = {};
    clock.nowMs += 60000;
    image = paintToImage (overlay);
    EXPECT_EQ (pixelAt (image, plain.bars[tallBar].getCentre()), accent);
}

TEST (LoadingOverlay, HidingStopsTheRepaintAndClearsTheClock)
{
    FakeClock clock;
    SorvaneLoadingComponent overlay;
    overlay.setVisible (true);
    // Kept so the second showing can be measured against it: the wait has to start anew, not
    // continue from here.
    const auto firstStart = overlay.startTimeMs;

    overlay.setVisible (false);
    EXPECT_FALSE (overlay.isTimerRunning());
    // Back to 0, the value for "not started", which lets the next showing take a fresh time.
    EXPECT_EQ (overlay.startTimeMs, 0u);

    clock.nowMs += 2500;
    overlay.setVisible (true);
    EXPECT_EQ (overlay.startTimeMs, firstStart + 2500);
    EXPECT_TRUE (overlay.isTimerRunning());

    // A start time set by the owner before showing is kept.
    overlay.setVisible (false);
    // Set while hidden, because hiding clears the field; showing stamps the time only when it is
    // still 0.
    overlay.startTimeMs = 1234;
    overlay.setVisible (true);
    EXPECT_EQ (overlay.startTimeMs, 1234u);
}

// ---- drop catcher -------------------------------------------------------------------------

struct CatcherCase
{
    int width, height;
    FloatRect area, box, frame;
    IntRect text;
};

TEST (DropCatcherLayout, GeometryTable)
{
    // The area is the component inset by 32 on each side. The box is centred in it with at most
    // 620 x 260, so 840 x 600 puts it at (110, 170), while 320 x 320 leaves only 256 x 256. The
    // frame lies 1 inside the box and the text 32 inside. For 841 x 601 the text origin of 142.5
    // and 202.5 rounds to the even 142 and 202.
    const CatcherCase cases[] = {
        { 840, 600, { 32, 32, 776, 536 }, { 110, 170, 620, 260 }, { 111, 171, 618, 258 }, { 142, 202, 556, 196 } },
        { 320, 320, { 32, 32, 256, 256 }, { 32, 32, 256, 256 }, { 33, 33, 254, 254 }, { 64, 64, 192, 192 } },
        { 841, 601, { 32, 32, 777, 537 }, { 110.5f, 170.5f, 620, 260 }, { 111.5f, 171.5f, 618, 258 }, { 142, 202, 556, 196 } },
        // Narrower than the two insets: an empty box and text area, no negative sizes.
        { 50, 600, { 32, 32, 0, 536 }, { 32, 170, 0, 260 }, { 33, 171, 0, 258 }, { 64, 202, 0, 196 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const auto layout = sorvane::computeDropCatcherLayout ({ 0, 0, c.width, c.height });
        EXPECT_EQ (layout.area, c.area);
        EXPECT_EQ (layout.box, c.box);
        EXPECT_EQ (layout.frame, c.frame);
        EXPECT_EQ (layout.textArea, c.text);
    }
}

TEST (DropCatcher, FlagsAndFrameColourFollowTheDrop)
{
    SorvaneNativeDropCatcherComponent catcher;
    EXPECT_TRUE (catcher.isOpaque());
    EXPECT_TRUE (catcher.isAlwaysOnTop());
    bool self = false, children = false;
    catcher.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self && children);

    catcher.setBounds (0, 0, 840, 600);
    catcher.setVisible (true);
    const auto layout = sorvane::computeDropCatcherLayout (catcher.getLocalBounds());
    // A point on the top edge of the frame, halfway along, where the line is drawn and no text
    // reaches.
    const juce::Point<float> onFrame { layout.box.getCentreX(), layout.frame.getY() };

    EXPECT_EQ (pixelAt (paintToImage (catcher), onFrame), accent);
    // This point lies in the 32-pixel border outside the area, so it shows the plain background.
    EXPECT_EQ (pixelAt (paintToImage (catcher), { 16.0f, 16.0f }), background);

    juce::StringArray got;
    catcher.onFilesDropped = [&] (const juce::StringArray& files) { got = files; };
    // The paths need not exist: the catcher hands the list on unchanged, non-ASCII names included,
    // and leaves any checking to its owner.
    const juce::StringArray dropped { utf8 (u8"/nowhere/Été – notes №1.txt"), utf8 (u8"/nowhere/音楽/Take 🎵.wav") };
    catcher.filesDropped (dropped, 1, 2);

    EXPECT_TRUE (catcher.dropReceived);
    EXPECT_EQ (got, dropped);
    // The colour changes with dropReceived, so the drop shows at the next paint.
    EXPECT_EQ (pixelAt (paintToImage (catcher), onFrame), received);

    // A catcher too narrow for its box paints without failing.
    catcher.setBounds (0, 0, 50, 320);
    EXPECT_EQ (pixelAt (paintToImage (catcher), { 25.0f, 160.0f }), background);
}

TEST (DropCatcher, DragReportsDriveTheCancelTimer)
{
    SorvaneNativeDropCatcherComponent catcher;
    int cancelled = 0;
    juce::String text;
    catcher.onDragCancelled = [&] { ++cancelled; };
    catcher.onTextDropped = [&] (juce::String t) { text = t; };

    // Any file list is taken (the owner sorts it out); empty text is not.
    EXPECT_TRUE (catcher.isInterestedInFileDrag ({ "/tmp/readme.txt" }));
    EXPECT_TRUE (catcher.isInterestedInFileDrag ({}));
    EXPECT_FALSE (catcher.isInterestedInTextDrag ({}));
    EXPECT_TRUE (catcher.isInterestedInTextDrag (" "));

    // Entering starts a 6.5-second timer for a drag that never reports its end.
    catcher.fileDragEnter ({ "/a.wav" }, 0, 0);
    EXPECT_TRUE (catcher.isTimerRunning());
    EXPECT_EQ (catcher.getTimerInterval(), 6500);

    // A reported exit stops the timer and counts as a cancelled drag right away.
    catcher.fileDragExit ({ "/a.wav" });
    EXPECT_FALSE (catcher.isTimerRunning());
    EXPECT_EQ (cancelled, 1);

    // A move alone also starts the timer, even if no enter was reported before it.
    catcher.textDragMove ("x", 0, 0);
    EXPECT_TRUE (catcher.isTimerRunning());
    const auto droppedText = utf8 (u8"file:///%C3%89t%C3%A9/Take №1 音楽 🎵.wav\u2028");
    // A drop ends the drag without counting as cancelled, so the counter stays at 1. The text
    // arrives unchanged, including the line separator at its end.
    catcher.textDropped (droppedText, 3, 4);
    EXPECT_FALSE (catcher.isTimerRunning());
    EXPECT_TRUE (catcher.dropReceived);
    EXPECT_EQ (text, droppedText);
    EXPECT_EQ (cancelled, 1);

    // Without callbacks nothing is reported and nothing fails.
    catcher.onDragCancelled = nullptr;
    catcher.textDragExit ("x");
    EXPECT_EQ (cancelled, 1);
}
} // namespace
