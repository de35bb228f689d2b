/*
 * Draws the drop panel and turns the framework's file and text drag events into the owner's
 * callbacks for dropped files, dropped text and a cancelled drag. Enter and move events restart a
 * timeout; leaving the panel, or silence for that long, counts as a cancelled drag. A drop stops
 * the timeout before the owner hears of it, so the timeout cannot cancel a drop that has landed.
 * The component does not hide itself: that is left to the owner's handlers.
 */
#include "editor/SorvaneNativeDropCatcherComponent.h"

namespace sorvane
{
DropCatcherLayout computeDropCatcherLayout (juce::Rectangle<int> localBounds)
{
    DropCatcherLayout layout;
    layout.area = localBounds.toFloat().reduced (32.0f);
    // Capped at 620 x 260 and otherwise as large as the area. An 840 x 600 editor gives the full
    // box with 556 x 196 for the text; at 320 x 320 the box shrinks to 256 x 256.
    layout.box = layout.area.withSizeKeepingCentre (juce::jmin (620.0f, layout.area.getWidth()),
                                                    juce::jmin (260.0f, layout.area.getHeight()));
    // The outline is 2 wide and centred on its path, so moving it in by 1 puts its outer edge on
    // the edge of the box.
    layout.frame = layout.box.reduced (1.0f);

    const auto text = layout.box.reduced (32.0f);
    layout.textArea = { juce::roundToInt (text.getX()), juce::roundToInt (text.getY()),
                        juce::roundToInt (text.getWidth()), juce::roundToInt (text.getHeight()) };
    return layout;
}
} // namespace sorvane

SorvaneNativeDropCatcherComponent::SorvaneNativeDropCatcherComponent()
{
    setOpaque (true);
    setInterceptsMouseClicks (true, true);
    setAlwaysOnTop (true);
}

void SorvaneNativeDropCatcherComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff07070a));

    const auto layout = sorvane::computeDropCatcherLayout (getLocalBounds());

    g.setColour (juce::Colour (0xff16161b));
    g.fillRoundedRectangle (layout.box, 10.0f);

    g.setColour (juce::Colour (dropReceived ? 0xff40d873 : 0xffff5733));
    g.drawRoundedRectangle (layout.frame, 10.0f, 2.0f);

    g.setColour (juce::Colour (0xfff7f7f8));
    g.setFont (juce::FontOptions (21.0f, juce::Font::bold));
    g.drawFittedText (dropReceived ? "Audio received" : "Drop audio here to import it",
                      layout.textArea, juce::Justification::centred, 1);
}

bool SorvaneNativeDropCatcherComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    // Whatever was dropped is sorted out by the owner, which tells the page about rejects too.
    return true;
}

void SorvaneNativeDropCatcherComponent::fileDragEnter (const juce::StringArray&, int, int) { dragIsAlive(); }
void SorvaneNativeDropCatcherComponent::fileDragMove (const juce::StringArray&, int, int)  { dragIsAlive(); }
void SorvaneNativeDropCatcherComponent::fileDragExit (const juce::StringArray&)            { dragLeft(); }

void SorvaneNativeDropCatcherComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // Must come before the callback: the owner reads dropReceived to choose the longer delivery
    // delay, 160 ms instead of 16, which leaves time to see the green frame.
    markDropReceived();

    if (onFilesDropped)
        onFilesDropped (files);
}

bool SorvaneNativeDropCatcherComponent::isInterestedInTextDrag (const juce::String& text)
{
    // Empty text is refused here, so such a drag gets no text events.
    return text.isNotEmpty();
}

void SorvaneNativeDropCatcherComponent::textDragEnter (const juce::String&, int, int) { dragIsAlive(); }
void SorvaneNativeDropCatcherComponent::textDragMove (const juce::String&, int, int)  { dragIsAlive(); }
void SorvaneNativeDropCatcherComponent::textDragExit (const juce::String&)           { dragLeft(); }

void SorvaneNativeDropCatcherComponent::textDropped (const juce::String& text, int, int)
{
    markDropReceived();

    if (onTextDropped)
        onTextDropped (text);
}

void SorvaneNativeDropCatcherComponent::timerCallback()
{
    // Silence is handled like leaving, in case the drag ends without an exit event.
    dragLeft();
}

void SorvaneNativeDropCatcherComponent::dragIsAlive()
{
    // Starting a running timer begins its interval again, so the timeout counts from the latest
    // drag event.
    startTimer (cancelTimeoutMs);
}

void SorvaneNativeDropCatcherComponent::dragLeft()
{
    // The timer would otherwise keep firing and report the same cancellation again.
    stopTimer();

    if (onDragCancelled)
        onDragCancelled();
}

void SorvaneNativeDropCatcherComponent::markDropReceived()
{
    dropReceived = true;
    stopTimer();
    repaint();
}
