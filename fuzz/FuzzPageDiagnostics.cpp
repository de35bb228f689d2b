// Page diagnostics and the hosted-route test: any JSON payload gives one log line (no line
// break, cut to its limit) and any address a yes or no that agrees with a reference reading of
// the route rule.
//
// Input: "<address>\n<diagnostic payload JSON>".

#include "FuzzSupport.h"
#include "editor/PageDiagnostics.h"

using sorvane::fuzz::check;

namespace
{
int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// http(s) (any letter case) after trimming; the path runs from the first "/" after "://" to
// "?" or "#"; percent-decoded ("+" as a blank) it is one of the four import routes.
bool referenceIsHostedAppRoute (const juce::String& address)
{
    const auto t = address.trim().toStdString();
    const auto lower = juce::String (t).toLowerCase().toStdString();

    if (lower.rfind ("http://", 0) != 0 && lower.rfind ("https://", 0) != 0)
        return false;

    const auto afterScheme = t.substr (t.find ("://") + 3);
    const auto slash = afterScheme.find ('/');
    auto path = slash == std::string::npos ? std::string ("/") : afterScheme.substr (slash);
    path = path.substr (0, path.find_first_of ("?#"));

    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i)
    {
        if (path[i] == '+')
            decoded += ' ';
        else if (path[i] == '%' && i + 2 < path.size() && hexValue (path[i + 1]) >= 0 && hexValue (path[i + 2]) >= 0)
        {
            decoded += (char) (hexValue (path[i + 1]) * 16 + hexValue (path[i + 2]));
            i += 2;
        }
        else
            decoded += path[i];
    }

    return decoded == "/vst" || decoded == "/studio" || decoded == "/vst/" || decoded == "/studio/";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto input = sorvane::fuzz::textFromInput (data, size);
    if (! input)
        return -1;

    const auto address = input->upToFirstOccurrenceOf ("\n", false, false);
    const bool route = sorvane::isHostedAppRoute (address);
    check (route == referenceIsHostedAppRoute (address),
           juce::String ("isHostedAppRoute says ") + (route ? "yes" : "no") + " for " + address);

    juce::var payload;
    if (juce::JSON::parse (input->fromFirstOccurrenceOf ("\n", false, false), payload).failed())
        return 0;

    const auto line = sorvane::formatScriptDiagnostic (payload);
    check (! line.containsAnyOf ("\r\n"), "diagnostic line holds a line break");
    check (line.length() <= 1200 + 3, "diagnostic line longer than the log limit");
    check (line.isNotEmpty(), "empty diagnostic line");
    return 0;
}
