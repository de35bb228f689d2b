#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
juce::String getPluginVersion();       // "1.1.12"
juce::String getReleaseTag();          // "vst-v" + plug-in version
juce::String getBridgeVersion();       // "0.1.0"
juce::String getDefaultHostedAppUrl(); // build setting: an https address whose path is "/vst"

// Safe in element text and in double-quoted attribute values.
juce::String escapeHtml (juce::String text);

// One of wav, aif, aiff, flac, mp3, m4a, aac, ogg; with or without one leading dot.
bool isSupportedAudioExtension (juce::String extension);
bool isSupportedAudioFile (const juce::File& file);

// Bytes from outside (a socket, a percent-decoded address) as text: every byte that does not
// start a well-formed UTF-8 sequence, and every zero byte, becomes U+FFFD. The framework's
// strings must only ever hold valid UTF-8: from broken sequences they read past their end or,
// in replace(), loop for ever. One pass, linear in the number of bytes.
juce::String decodeUtf8WithReplacement (const void* bytes, size_t numBytes);

// The part of an address that may be logged: up to its first "?", then up to its first "#".
// Query and fragment can carry tokens, such as a sign-in's state.
juce::String withoutQueryAndFragment (const juce::String& address);

// Every line separator (CR, LF, VT, FF, U+0085, U+2028, U+2029) as one blank, in a single pass
// over the text. Log readers and terminals break lines at all of them, so text from a page or
// a peer could otherwise start a log line of its own.
juce::String replaceLineSeparators (const juce::String& text);

// True when the bytes are well-formed UTF-8 without zero bytes, overlong forms, surrogates or
// values past U+10FFFF: the only text that may become a juce::File. The framework hands over
// dropped paths with their %-escapes already decoded, as raw bytes in a string.
bool isStrictUtf8 (const void* bytes, size_t numBytes);

// The same for the bytes that a string holds up to its terminator. A string made by the
// framework from unchecked bytes can hold anything but zero, and its own length functions
// decode those bytes (counting too few), so these read them raw.
bool isStrictUtf8 (const juce::String& text);
juce::String withValidUtf8 (const juce::String& text); // decodeUtf8WithReplacement of those bytes

// How "+" reads in an escaped text: as a blank (query values, the framework's own unescaping)
// or as itself.
enum class PlusSign { asSpace, keep };

// URL unescaping ("%" with two hex digits as that byte; any other "%" stays; "+" as `plus`
// says) read back through decodeUtf8WithReplacement. The framework's own
// (URL::removeEscapeChars) keeps broken sequences, and a string holding "%80" then compares
// equal to its text before it.
juce::String decodeUrlEscapes (const juce::String& text, PlusSign plus);
} // namespace sorvane
