// Prints the filled page script for the Node tests: print_bridge_script [hostKind]
#include "bridge/BridgeScript.h"

#include <iostream>

int main (int argc, char** argv)
{
    const juce::String hostKind = argc > 1 ? juce::String (argv[1]) : juce::String ("vst3");
    std::cout << sorvane::buildBridgeScript (hostKind).toStdString();
    return 0;
}
