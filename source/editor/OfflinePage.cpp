/*
 * Builds a self-contained HTML page from a target address, failure details and a home address, and
 * can pack that page into a data URL. Blank addresses are replaced first, the route is then read
 * from the raw target, and only after that are the values escaped and joined into the markup. The
 * stylesheet is inlined and the logo is drawn with styled spans, so rendering needs nothing from
 * the network.
 */
#include "editor/OfflinePage.h"
#include "bridge/SorvaneConstants.h"

namespace sorvane
{
namespace
{
// Inserted into the style element verbatim, so it must not contain a closing style tag. The six
// logo columns and nth-child heights match the six empty spans in the brand link.
constexpr const char* offlinePageStyle = R"css(
:root { color-scheme: dark; font-family: Inter, ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; background: #07070a; color: #f7f7f8; }
* { box-sizing: border-box; }
body { min-height: 100vh; margin: 0; display: grid; place-items: center; background: #07070a; }
main { width: min(40rem, calc(100vw - 3rem)); display: grid; grid-template-columns: 1fr; row-gap: 2rem; }
.brand { display: inline-flex; align-items: center; gap: 0.5rem; color: #f7f7f8; text-decoration: none; font-size: 1.35rem; font-weight: 700; letter-spacing: 0; }
.brand strong { color: #ff5733; }
.logo { width: 2rem; height: 2rem; display: grid; grid-template-columns: repeat(6, 1fr); gap: 0.18rem; align-items: center; justify-items: center; }
.logo span { width: 0.32rem; border-radius: 1rem; background: #ff5733; }
.logo span:nth-child(1) { height: 0.25rem; }
.logo span:nth-child(2) { height: 0.5rem; }
.logo span:nth-child(3) { height: 1.55rem; }
.logo span:nth-child(4) { height: 0.95rem; }
.logo span:nth-child(5) { height: 0.62rem; }
.logo span:nth-child(6) { height: 0.38rem; }
section { border-top: 1px solid rgba(255, 255, 255, 0.12); padding-top: 2rem; }
h1 { margin: 0; font-size: clamp(2rem, 4.5vw, 3.75rem); line-height: 1; letter-spacing: 0; }
p { margin: 1rem 0 0; color: #b8b8c2; font-size: 1.04rem; line-height: 1.6; }
.actions { display: flex; align-items: center; gap: 1rem; margin-top: 1.5rem; flex-wrap: wrap; }
.button { display: inline-flex; align-items: center; justify-content: center; min-height: 2.75rem; padding: 0 1.2rem; border: 1px solid transparent; border-radius: 0.45rem; background: #ff5733; color: #ffffff; text-decoration: none; font-weight: 700; }
.button.secondary { background: transparent; border-color: rgba(255, 255, 255, 0.22); color: #f7f7f8; }
.target, .details { color: #8e8e99; font-size: 0.9rem; overflow-wrap: anywhere; word-break: break-all; }
)css";

// An address of blanks alone counts as missing and gives the default; any other comes back
// trimmed.
juce::String orBuiltIn (const juce::String& address)
{
    const auto trimmed = address.trim();
    return trimmed.isNotEmpty() ? trimmed : getDefaultHostedAppUrl();
}
} // namespace

juce::String buildOfflinePageHtml (juce::String target, juce::String details, juce::String home)
{
    // Without a fallback, an empty href would make Retry point back at this page itself.
    target = orBuiltIn (target);
    home = orBuiltIn (home);

    // The hosted app's own route needs no way home; anything else gets one.
    const auto path = juce::URL (target).getSubPath (false).trimCharactersAtEnd ("/");
    // The sub-path has no leading slash or query, so "/vst/?a=1" compares as "vst" and hides the
    // button. The match is exact: "/vst/x" and an empty path both show it.
    const bool showHome = path != "vst";

    // Escaping has to follow the route test, which needs the raw address. The markup below uses
    // only these escaped copies, both inside double-quoted attributes and as text.
    const auto t = escapeHtml (target);
    const auto h = escapeHtml (home);
    const auto d = escapeHtml (details.trim());

    juce::String html;
    html << "<!doctype html>\n"
         << "<html lang=\"en\">\n"
         << "<head>\n"
         << "<meta charset=\"utf-8\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<title>Sorvane needs internet</title>\n"
         << "<style>" << offlinePageStyle << "</style>\n"
         << "</head>\n"
         << "<body>\n"
         << "<main>\n"
         << "<a class=\"brand\" href=\"" << t << "\">"
         << "<span class=\"logo\" aria-hidden=\"true\"><span></span><span></span><span></span><span></span><span></span><span></span></span>"
         << "<span>sor <strong>vane</strong></span></a>\n"
         << "<section>\n"
         << "<h1>Sorvane needs internet</h1>\n"
         << "<p>This plugin uses the hosted Sorvane app, so it needs an internet connection to sign in, import audio, process files, and export results.</p>\n"
         << "<div class=\"actions\">"
         << "<a class=\"button\" href=\"" << t << "\">Retry</a>";

    if (showHome)
        html << "<a class=\"button secondary\" href=\"" << h << "\">Go Home</a>";

    html << "</div>\n"
         << "<p class=\"target\">Target: " << t << "</p>\n";

    // Details were trimmed above, so blanks alone leave out the whole paragraph, label included.
    if (d.isNotEmpty())
        html << "<p class=\"details\">Details: " << d << "</p>\n";

    html << "</section>\n"
         << "</main>\n"
         << "</body>\n"
         << "</html>\n";

    return html;
}

juce::String buildOfflinePageDataUrl (juce::String target, juce::String details, juce::String home)
{
    const auto html = buildOfflinePageHtml (std::move (target), std::move (details), std::move (home));
    // This pointer refers to the storage of html, which must therefore stay a named local until
    // the encoding is done.
    const auto utf8 = html.toUTF8();
    // sizeInBytes counts the terminating zero, which must stay out of the encoded page: "é"
    // reports 3 bytes, of which 2 are encoded.
    return "data:text/html;charset=UTF-8;base64,"
         + juce::Base64::toBase64 (utf8.getAddress(), utf8.sizeInBytes() - 1);
}
} // namespace sorvane
