/*
 * Condenses a diagnostic payload from a script into one log line, and tests whether an address has
 * one of the hosted app's routes. The formatter reads properties as text, labels those that are
 * not empty and passes the joined result through the log sanitiser. The route test is separate and
 * compares scheme and path, not the host.
 */
#include "editor/PageDiagnostics.h"
#include "editor/LogText.h"
#include "bridge/SorvaneConstants.h"

namespace sorvane
{
juce::String formatScriptDiagnostic (const juce::var& payload)
{
    // An absent property reads as empty text and is skipped later, but a boolean false reads as
    // "0", so "ok=0" is still logged.
    const auto text = [&payload] (const char* key) { return payload.getProperty (key, {}).toString(); };

    const auto type = text ("type");
    const auto message = text ("message");
    const auto href = text ("href");
    const auto method = text ("method");
    const auto ok = text ("ok");
    const auto status = text ("status");
    const auto url = text ("url");
    const auto source = text ("source");
    const auto line = text ("line");
    const auto column = text ("column");
    const auto stack = text ("stack");

    juce::StringArray parts;
    parts.add (type.isNotEmpty() ? type : juce::String ("script diagnostic"));

    const auto addIf = [&parts] (const juce::String& prefix, const juce::String& value)
    {
        if (value.isNotEmpty())
            parts.add (prefix + value);
    };

    addIf ({}, message);
    addIf ("method=", method);
    addIf ("ok=", ok);
    addIf ("status=", status);
    // The address a bridge call named, without the query and fragment that may carry a
    // sign-in's state; the part stays when only those were given, so the line never falls
    // back to the whole JSON with them.
    if (url.isNotEmpty())
        parts.add ("url=" + withoutQueryAndFragment (url));
    addIf ("source=", source);

    if (line.isNotEmpty() || column.isNotEmpty())
        parts.add ("line=" + line + ":" + column);

    addIf ("href=", href);
    addIf ("stack=", stack);

    // The type or its substitute is always the first part, so fewer than two means nothing else
    // was recognised.
    if (parts.size() < 2)
        return sanitizeForLog (juce::JSON::toString (payload, true, 15));

    return sanitizeForLog (parts.joinIntoString (" | "));
}

bool isHostedAppRoute (juce::String address)
{
    const auto t = address.trim();

    if (! t.startsWithIgnoreCase ("http://") && ! t.startsWithIgnoreCase ("https://"))
        return false;

    const auto rest = t.fromFirstOccurrenceOf ("://", false, false);
    const auto slash = rest.indexOfChar ('/');
    auto path = slash < 0 ? juce::String ("/") : rest.substring (slash);

    const auto cut = path.indexOfAnyOf ("?#");

    if (cut >= 0)
        path = path.substring (0, cut);

    // Decoding comes after the cut, so an escaped "?" stays part of the path: "/vst%3Fa" becomes
    // "/vst?a" and does not match.
    const auto decoded = decodeUrlEscapes (path, PlusSign::asSpace);
    return decoded == "/vst" || decoded == "/studio" || decoded == "/vst/" || decoded == "/studio/";
}
} // namespace sorvane
