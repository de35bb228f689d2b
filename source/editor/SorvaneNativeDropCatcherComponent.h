#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane
{
// Where the drop catcher's box, frame and text go; paint() draws exactly this.
struct DropCatcherLayout
{
    juce::Rectangle<float> area, box, frame;
    juce::Rectangle<int> textArea;
};

DropCatcherLayout computeDropCatcherLayout (juce::Rectangle<int> localBounds);
} // namespace sorvane

// A native drop target over the whole editor while the page reports a host file drag: the web
// view's own window would otherwise take the drop. It hands what was dropped to its owner and
// reports a drag that left or went quiet for 6500 ms; it never hides itself.
class SorvaneNativeDropCatcherComponent : public juce::Component,
                                          public juce::FileDragAndDropTarget,
                                          public juce::TextDragAndDropTarget,
                                          private juce::Timer
{
public:
    SorvaneNativeDropCatcherComponent();

    void paint (juce::Graphics&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String& text, int x, int y) override;
    void textDragMove (const juce::String& text, int x, int y) override;
    void textDragExit (const juce::String& text) override;
    void textDropped (const juce::String& text, int x, int y) override;

    using juce::Timer::startTimer;
    using juce::Timer::stopTimer;
    using juce::Timer::isTimerRunning;
    using juce::Timer::getTimerInterval;

    std::function<void (const juce::StringArray&)> onFilesDropped;
    std::function<void (juce::String)> onTextDropped;
    std::function<void()> onDragCancelled;
    bool dropReceived = false;

    static constexpr int cancelTimeoutMs = 6500;

private:
    void timerCallback() override;
    void dragIsAlive();
    void dragLeft();
    void markDropReceived();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneNativeDropCatcherComponent)
};
