#include <juce_core/juce_core.h>

// Leaks one object that carries the framework's leak detector; the detector must report it when
// the program ends (the test that runs this expects that line).
namespace
{
struct LeakedOnPurpose
{
    int value = 0;
    JUCE_LEAK_DETECTOR (LeakedOnPurpose)
};
} // namespace

int main()
{
    auto* leaked = new LeakedOnPurpose();
    leaked->value = 1;
    return leaked->value == 1 ? 0 : 1;
}
