/*
 * Draws and times the overlay that covers the editor during loading. Free functions work out the
 * layout, the elapsed time and the texts from their arguments, and paint() feeds them the
 * component's public fields, which the editor fills in. Becoming visible starts the clock and a
 * repaint once a second, so the details and the seconds appear without outside events; hiding it
 * stops both. A non-empty engineMissingText skips the wait and takes the place of the waiting and
 * status texts.
 */
#include "editor/SorvaneLoadingComponent.h"
#include "bridge/SorvaneConstants.h"
#include "editor/EditorClock.h"

namespace sorvane
{
namespace
{
constexpr float logoWidth = 96.0f;
constexpr float logoHeight = 64.0f;
constexpr float logoShiftWithDetails = 96.0f;
// One height per entry of LoadingOverlayLayout::bars; the loop below indexes both arrays together,
// so their sizes must match.
constexpr std::array<float, 6> barHeights { 8.0f, 18.0f, 56.0f, 34.0f, 22.0f, 13.0f };
constexpr int labelGap = 14;
constexpr int labelWidth = 96;
constexpr int labelHeight = 20;
} // namespace

LoadingOverlayLayout computeLoadingOverlayLayout (juce::Rectangle<int> localBounds, bool withDetails)
{
    LoadingOverlayLayout layout;

    layout.logoBox = localBounds.toFloat().withSizeKeepingCentre (logoWidth, logoHeight);

    // Moves the logo up to make room for the text; the label follows, since it is placed from the
    // logo box.
    if (withDetails)
        layout.logoBox = layout.logoBox.translated (0.0f, -logoShiftWithDetails);

    // The logo is thirteen units wide: six bars and five gaps take eleven, leaving one free on
    // either side. At 96 wide a unit is about 7.38, so the first bar starts about 40.6 left of the
    // centre.
    const auto barWidth = layout.logoBox.getWidth() / 13.0f;
    const auto centre = layout.logoBox.getCentre();
    const auto firstLeft = centre.x - 5.5f * barWidth;

    for (size_t i = 0; i < layout.bars.size(); ++i)
        layout.bars[i] = { firstLeft + 2.0f * barWidth * (float) i,
                           centre.y - barHeights[i] * 0.5f,
                           barWidth,
                           barHeights[i] };

    layout.labelArea = { juce::roundToInt (layout.logoBox.getX()),
                         juce::roundToInt (layout.logoBox.getBottom() + (float) labelGap),
                         labelWidth,
                         labelHeight };

    if (! withDetails)
        return layout;

    // A twelfth of the width, capped at 48: a width of 320 gives 26, and 840 would give 70 but
    // gets 48.
    layout.margin = juce::jmin (localBounds.getWidth() / 12, 48);

    auto area = localBounds.reduced (layout.margin, 32);
    // The area already starts 32 down, so the headline lands 56 below the label. At 840 x 600 the
    // label ends at 270 and the headline starts at 326. In a low window removeFromTop() takes what
    // is left, so the later areas shrink, down to empty.
    area.removeFromTop (layout.labelArea.getBottom() + 24);
    layout.headlineArea = area.removeFromTop (30);
    layout.waitingArea = area.removeFromTop (28);
    layout.statusArea = area.reduced (0, 8);

    return layout;
}

int getLoadingElapsedMs (juce::uint32 startTimeMs, juce::uint32 nowMs) noexcept
{
    if (startTimeMs == 0)
        return 0;

    // Unsigned subtraction stays right when the counter wraps: from 0xffffff00 to 0x00000100 gives
    // 512 ms.
    return (int) (juce::uint32) (nowMs - startTimeMs);
}

bool shouldShowLoadingDetails (juce::uint32 startTimeMs, juce::uint32 nowMs, const juce::String& statusText)
{
    // Exactly 6000 ms counts. Nothing fires at that moment, so the details appear with the next
    // repaint, up to about a second later.
    return startTimeMs != 0
        && getLoadingElapsedMs (startTimeMs, nowMs) >= SorvaneLoadingComponent::detailsDelayMs
        && statusText.isNotEmpty();
}

juce::String makeLoadingVersionLabel (juce::String releaseTag)
{
    auto tag = releaseTag.trim();

    // Compared after trimming and with letter case, so " dev " gives no label but "Dev" does.
    if (tag.isEmpty() || tag == "dev")
        return {};

    // Drops the four prefix characters in either letter case; a tag without them is kept whole, so
    // "v2" becomes "VST v2".
    if (tag.startsWithIgnoreCase ("vst-"))
        tag = tag.substring (4);

    return "VST " + tag;
}

juce::String makeLoadingWaitingLine (int elapsedMs)
{
    // Whole seconds, rounded down: 6999 ms reads "6s".
    return "Waiting " + juce::String (elapsedMs / 1000) + "s for the WebView to report ready or an error.";
}
} // namespace sorvane

SorvaneLoadingComponent::SorvaneLoadingComponent()
{
    setOpaque (true);
}

void SorvaneLoadingComponent::visibilityChanged()
{
    if (isVisible())
    {
        // Keeps a start time that the editor set before showing the overlay.
        if (startTimeMs == 0)
            startTimeMs = sorvane::clock::getMillisecondCounter();

        startTimerHz (1);
    }
    else
    {
        stopTimer();
        // Zero means "not started", so the next showing counts afresh.
        startTimeMs = 0;
    }
}

void SorvaneLoadingComponent::timerCallback()
{
    repaint();
}

void SorvaneLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff07070a));

    const auto engineMissing = engineMissingText.isNotEmpty();
    // A missing engine shows the details at once, whatever the clock and the status text say.
    const auto withDetails = engineMissing || sorvane::shouldShowLoadingDetails (startTimeMs,
                                                                                 sorvane::clock::getMillisecondCounter(),
                                                                                 statusText);
    const auto layout = sorvane::computeLoadingOverlayLayout (getLocalBounds(), withDetails);

    g.setColour (juce::Colour (0xffff5733));

    for (const auto& bar : layout.bars)
        g.fillRoundedRectangle (bar, bar.getWidth() * 0.5f);

    const auto label = sorvane::makeLoadingVersionLabel (sorvane::getReleaseTag());

    if (label.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffb8b8c2));
        g.setFont (juce::FontOptions (13.0f));
        g.drawFittedText (label, layout.labelArea, juce::Justification::centred, 1);
    }

    // The headline, waiting and status areas are empty without details, so nothing below could be
    // drawn.
    if (! withDetails)
        return;

    g.setColour (juce::Colour (0xfff7f7f8));
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawFittedText (engineMissing ? "Sorvane cannot show its web view" : "Still loading Sorvane",
                      layout.headlineArea, juce::Justification::centredTop, 1);

    if (engineMissing)
    {
        g.setColour (juce::Colour (0xffb8b8c2));
        g.setFont (juce::FontOptions (14.0f));
        // Stretches the waiting area down to the end of the status area, as the message may need
        // up to six lines and no status is drawn.
        g.drawFittedText (engineMissingText, layout.waitingArea.withBottom (layout.statusArea.getBottom()),
                          juce::Justification::centredTop, 6);
        return;
    }

    const auto elapsedMs = sorvane::getLoadingElapsedMs (startTimeMs, sorvane::clock::getMillisecondCounter());
    g.setColour (juce::Colour (0xffb8b8c2));
    g.setFont (juce::FontOptions (14.0f));
    g.drawFittedText (sorvane::makeLoadingWaitingLine (elapsedMs), layout.waitingArea,
                      juce::Justification::centredTop, 2);

    g.setColour (juce::Colour (0xff8e8e99));
    g.setFont (juce::FontOptions (12.5f));
    g.drawFittedText (statusText, layout.statusArea, juce::Justification::centredTop, 8);
}
