/*
 * Checks how an openExternalUrl bridge call is judged, answered, logged and handed to the opener
 * program on a Linux system. Five tests put a recording shell script named xdg-open on a PATH of
 * their own, send payloads through a NativeBridgeSession and read the files the script leaves
 * behind. The script runs as a separate process, so its files must be waited for before they are
 * read. PATH belongs to the whole process, so it has to be replaced before a call is made. The
 * last two tests cover a PATH without a usable opener and the search order itself.
 */
#include <gtest/gtest.h>

#include "BridgeTestSupport.h"
#include "bridge/NativeBridgeSession.h"
#include "bridge/PlatformLayer.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using namespace sorvane;
using sorvane::test::LogCapture;
using sorvane::test::ScopedEnvironmentVariable;
using sorvane::test::linesStartingWith;
using sorvane::test::object;
using sorvane::test::toJson;
using sorvane::test::utf8;

namespace
{

// A folder holding a stand-in "xdg-open" that records each argument it gets in a file of its
// own, byte for byte, plus the number of arguments.
struct RecordingOpener
{
    // Used for its unique path: the folder itself comes into being in the constructor. The three
    // members below are each derived from the one before, so their declaration order matters.
    juce::TemporaryFile folderHolder { "sorvane-opener" };
    juce::File folder = folderHolder.getFile();
    juce::File records = folder.getChildFile ("records");
    juce::File bin = folder.getChildFile ("bin");

    // Creating "bin" also creates the parent folder. Both folders must exist before the script
    // runs, because its redirections do not create directories.
    RecordingOpener()
    {
        bin.createDirectory();
        records.createDirectory();
        const auto script = bin.getChildFile ("xdg-open");
        // The shell's process id ends each file name, so successive runs do not overwrite each
        // other. readlink is called by its absolute path because the tests replace PATH with a
        // folder that holds nothing but this script. The count file comes last on purpose: once it
        // exists, the arg and fds files of that run are complete. The explicit "\n" keeps JUCE
        // from writing CRLF line ends, which would break the interpreter line.
        script.replaceWithText ("#!/bin/sh\n"
                                "printf '%s' \"$1\" > '" + records.getFullPathName() + "/arg.'$$\n"
                                "for f in /proc/$$/fd/*; do /usr/bin/readlink \"$f\"; done > '"
                                    + records.getFullPathName() + "/fds.'$$\n"
                                "printf '%s' \"$#\" > '" + records.getFullPathName() + "/count.'$$\n",
                                false, false, "\n");
        script.setExecutePermission (true);
    }

    // The folder is not empty by now, so it is removed with its contents here, before the members
    // are destroyed.
    ~RecordingOpener() { folder.deleteRecursively(); }

    // Waits until the opener has written both files of one run.
    juce::Array<juce::File> waitForRuns (int expected, int timeoutMs = 5000) const
    {
        // Polls for count files but returns the arg files. When the time runs out it returns
        // whatever is there without reporting a failure, so callers must check the size of the
        // result.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            auto counts = records.findChildFiles (juce::File::findFiles, false, "count.*");

            // With expected 0 the condition holds at once, so waitForRuns (0, 0) is a plain
            // snapshot.
            if (counts.size() >= expected || juce::Time::getMillisecondCounter() > deadline)
                return records.findChildFiles (juce::File::findFiles, false, "arg.*");

            juce::Thread::sleep (10);
        }
    }
};

int countZombieChildren()
{
    int zombies = 0;
    const auto self = juce::String ((int) ::getpid());

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // "pid (comm) state ppid ...": the command may hold blanks, so read after the last ')'.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

        if (fields.size() >= 2 && fields[1] == self && fields[0] == "Z")
            ++zombies;
    }

    return zombies;
}

// Goes through the general bridge entry point, so the dispatch by method name and the logging of
// the call are exercised along with the handler.
juce::var openUrl (NativeBridgeSession& session, const juce::var& payload)
{
    return session.handleBridgeCall ("openExternalUrl", payload);
}
} // namespace

//==============================================================================
TEST (OpenExternalUrl, OnlyHttpAndHttpsAreOpened)
{
    RecordingOpener opener;
    // The script's folder is the whole PATH, so looking up xdg-open there finds the recorder and
    // not the one installed on the machine.
    ScopedEnvironmentVariable path ("PATH", juce::String (opener.bin.getFullPathName()));
    NativeBridgeSession session (juce::File(), "vst3");

    struct Row { juce::var payload; juce::String logged; };
    const Row rows[] = {
        { object ({ { "url", "mailto:someone@example.com" } }), "mailto:someone@example.com" },
        { object ({ { "url", " file:///etc/passwd " } }), "file:///etc/passwd" },
        { object ({ { "url", "javascript:alert(1)//https://x" } }), "javascript:alert(1)//https://x" },
        { object ({ { "url", "httpx://a.example/?q=1" } }), "httpx://a.example/" },
        { object ({ { "url", "" } }), "" },
        { object ({}), "" },
        { juce::var(), "" },
        { "https://a.example/", "" }, // not an object
    };

    for (const auto& row : rows)
    {
        // One capture for each row, so the expected list holds just that row's rejection.
        LogCapture log;
        EXPECT_EQ (toJson (openUrl (session, row.payload)),
                   R"({"ok":false,"status":"error","method":"openExternalUrl","message":"Only http and https URLs can be opened externally."})");
        // The prefix leaves out the "Bridge call openExternalUrl" line, which is written for the
        // incoming call and not for the verdict.
        EXPECT_EQ (linesStartingWith (log.lines, "[SorvaneVST] Bridge openExternalUrl"),
                   juce::StringArray { "[SorvaneVST] Bridge openExternalUrl rejected {url=" + row.logged + "}" })
            << toJson (row.payload);
    }

    // An opener started by mistake would need a moment to write its files, so the snapshot below
    // is taken only after a pause.
    juce::Thread::sleep (100);
    EXPECT_TRUE (opener.waitForRuns (0, 0).isEmpty());
}

TEST (OpenExternalUrl, AcceptedAddressGoesToTheOpenerAndLogsWithoutQuery)
{
    RecordingOpener opener;
    ScopedEnvironmentVariable path ("PATH", juce::String (opener.bin.getFullPathName()));
    NativeBridgeSession session (juce::File(), "vst3");
    LogCapture log;

    // Blanks and the line break around the address must go, while the upper-case scheme, the
    // query, the fragment and the non-ASCII text must survive in the reply.
    const auto reply = openUrl (session, object ({ { "url", utf8 (u8"  HTTP://127.0.0.1:9/connexion/Été?token=s3cr3t-音楽#🎵 \n") } }));

    EXPECT_EQ (toJson (reply), utf8 (u8R"({"ok":true,"status":"opened","url":"HTTP://127.0.0.1:9/connexion/Été?token=s3cr3t-音楽#🎵"})"));

    // The call line shows the address as it came in, with its leading blanks; the result line
    // shows the trimmed one. Both stop before the "?", so the token is in neither.
    const juce::StringArray expectedLines {
        utf8 (u8"[SorvaneVST] Bridge call openExternalUrl {url=  HTTP://127.0.0.1:9/connexion/Été}"),
        utf8 (u8"[SorvaneVST] Bridge openExternalUrl result {url=HTTP://127.0.0.1:9/connexion/Été, ok=true, launcher=URL}"),
    };
    // Compares the whole log, so one extra line anywhere during the call fails the test.
    EXPECT_EQ (log.lines, expectedLines);
    EXPECT_FALSE (log.lines.joinIntoString ("\n").contains ("s3cr3t"));

    const auto runs = opener.waitForRuns (1);
    // Stops here on a mismatch, since runs[0] below needs an element.
    ASSERT_EQ (runs.size(), 1);
    EXPECT_EQ (runs[0].loadFileAsString(), utf8 (u8"HTTP://127.0.0.1:9/connexion/Été?token=s3cr3t-音楽#🎵"));
}

TEST (OpenExternalUrl, TheOpenerGetsTheTrimmedTextByteForByte)
{
    RecordingOpener opener;
    ScopedEnvironmentVariable path ("PATH", juce::String (opener.bin.getFullPathName()));
    NativeBridgeSession session (juce::File(), "vst3");

    // Each of these came out of a URL parse and rebuild as another address: a parameter without
    // a value, an escaped NUL, broken escapes, empty parameters, "+" and escaped blanks.
    const juce::StringArray addresses {
        "https://a.example/search?flag",
        "https://a.example/a%00b?x=%00&y=1",
        "https://a.example/%zz/%e9%/100%?q=%G1",
        "https://a.example/p?a=1&&b=&c#frag%2",
        "http://a.example/path?q=a+b%20c&q=d",
        utf8 (u8"https://sign-in.example/Été – Take №1 音楽 🎵.wav?state=s3cr3t&next=/vst&flag#🎵"),
        utf8 (u8"https://a.example/caf%C3%A9/Café?名=値"),
    };

    for (int i = 0; i < addresses.size(); ++i)
    {
        // The blanks added here differ from those in the previous test: a tab in front and CRLF
        // behind. None of them may reach the reply or the opener.
        const auto reply = openUrl (session, object ({ { "url", " \t" + addresses[i] + "\r\n" } }));
        EXPECT_EQ (reply["ok"], juce::var (true)) << addresses[i];
        EXPECT_EQ (reply["url"].toString(), addresses[i]);
        // Files pile up over the loop, so run i must bring the total to i + 1. Waiting in each
        // round also ties a missing run to the address that caused it.
        ASSERT_EQ (opener.waitForRuns (i + 1).size(), i + 1) << addresses[i];
    }

    // The files are named by process id and come back in no useful order, so the addresses are
    // looked up in a set instead of being compared by position.
    std::set<std::string> received;
    for (const auto& run : opener.records.findChildFiles (juce::File::findFiles, false, "arg.*"))
    {
        // Read as raw bytes, so that no text decoding can hide a difference in encoding.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (run.loadFileAsData (bytes));
        received.insert (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    }

    for (const auto& address : addresses)
        EXPECT_EQ (received.count (address.toStdString()), 1u) << address;
}

TEST (OpenExternalUrl, TheOpenerInheritsNoOpenDescriptors)
{
    RecordingOpener opener;
    ScopedEnvironmentVariable path ("PATH", juce::String (opener.bin.getFullPathName()));
    NativeBridgeSession session (juce::File(), "vst3");

    // A descriptor without close-on-exec, like a listening socket or a log file of ours.
    const auto heldFile = opener.folder.getChildFile ("held-open");
    // The file's name is what the test later searches for among the link targets, so it must not
    // occur in the path of the records folder.
    heldFile.create();
    // Opened without O_CLOEXEC, so the descriptor would survive into a started program unless the
    // launch code closes it.
    const int fd = ::open (heldFile.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (fd, 0);

    EXPECT_EQ (openUrl (session, object ({ { "url", "https://a.example/" } }))["ok"], juce::var (true));
    // The count file is written after the fds file, so the descriptor list is complete once this
    // wait succeeds.
    ASSERT_EQ (opener.waitForRuns (1).size(), 1);

    const auto fdFiles = opener.records.findChildFiles (juce::File::findFiles, false, "fds.*");
    ASSERT_EQ (fdFiles.size(), 1);
    const auto targets = fdFiles[0].loadFileAsString();
    // An empty list would make the next check pass without proving anything.
    EXPECT_TRUE (targets.isNotEmpty());
    EXPECT_FALSE (targets.contains ("held-open")) << targets;

    ::close (fd);
}

TEST (OpenExternalUrl, ShellCharactersReachTheOpenerUnchangedAndRunNothing)
{
    RecordingOpener opener;
    ScopedEnvironmentVariable path ("PATH", juce::String (opener.bin.getFullPathName()));
    NativeBridgeSession session (juce::File(), "vst3");
    // Each address tries to create this path with its own digit added, so a leftover file such as
    // "injected3" names the quoting style that got through.
    const auto marker = opener.folder.getChildFile ("injected").getFullPathName();

    // touch is given by absolute path because PATH holds only the recorder; a bare name would fail
    // even if a shell did run the command. The addresses cover command substitution, backquotes, a
    // closing double quote, separators, a pipe and mixed quotes.
    const juce::StringArray addresses {
        "https://a.example/$(/usr/bin/touch " + marker + "1)",
        "https://a.example/`/usr/bin/touch " + marker + "2`",
        "https://a.example/\"; /usr/bin/touch " + marker + "3; echo \"",
        "https://a.example/x;/usr/bin/touch " + marker + "4",
        "https://a.example/x|/usr/bin/touch " + marker + "5",
        "http://a.example/'$(/usr/bin/touch " + marker + "6)'\"`/usr/bin/touch " + marker + "7`\"",
    };

    for (int i = 0; i < addresses.size(); ++i)
    {
        const auto reply = openUrl (session, object ({ { "url", addresses[i] } }));
        EXPECT_EQ (reply["ok"], juce::var (true)) << addresses[i];
        EXPECT_EQ (reply["url"], juce::var (addresses[i]));

        const auto runs = opener.waitForRuns (i + 1);
        ASSERT_EQ (runs.size(), i + 1);
    }

    juce::StringArray received;
    for (const auto& run : opener.records.findChildFiles (juce::File::findFiles, false, "arg.*"))
        received.add (run.loadFileAsString());

    // An argument count of 1 shows that the blanks inside the addresses did not split them into
    // several arguments.
    for (const auto& run : opener.records.findChildFiles (juce::File::findFiles, false, "count.*"))
        EXPECT_EQ (run.loadFileAsString(), "1");

    for (const auto& address : addresses)
        EXPECT_TRUE (received.contains (address)) << address;

    // A command started in the background could finish after the opener, so it gets time to leave
    // its file.
    juce::Thread::sleep (200);
    EXPECT_TRUE (opener.folder.findChildFiles (juce::File::findFiles, false, "injected*").isEmpty());

    // Each attempt reaps its own helper process.
    EXPECT_EQ (countZombieChildren(), 0);
}

TEST (OpenExternalUrl, NothingToOpenWithIsAFailure)
{
    juce::TemporaryFile emptyFolder { "sorvane-empty-path" };
    emptyFolder.getFile().createDirectory();
    // PATH here combines an existing but empty folder, a relative entry and an empty last entry.
    // None of them may yield an opener.
    ScopedEnvironmentVariable path ("PATH", juce::String (emptyFolder.getFile().getFullPathName() + ":relative/bin:"));
    NativeBridgeSession session (juce::File(), "vst3");
    LogCapture log;

    const auto reply = openUrl (session, object ({ { "url", "https://a.example/p?x=1" } }));

    // The failure reply still carries the full address with its query, while the log line below
    // must drop it.
    EXPECT_EQ (toJson (reply),
               R"({"ok":false,"status":"error","url":"https://a.example/p?x=1","message":"The operating system did not accept the external browser request."})");
    EXPECT_EQ (linesStartingWith (log.lines, "[SorvaneVST] Bridge openExternalUrl"),
               juce::StringArray { "[SorvaneVST] Bridge openExternalUrl result {url=https://a.example/p, ok=false, launcher=none}" });

    // An opener that is found but cannot be started counts as no opener.
    const auto broken = emptyFolder.getFile().getChildFile ("xdg-open");
    // The file passes a search for an executable named xdg-open, but the system cannot run it
    // because its interpreter does not exist. Success must therefore depend on the start itself
    // and not on the search.
    broken.replaceWithText ("#!/no/such/interpreter\n", false, false, "\n");
    broken.setExecutePermission (true);

    EXPECT_EQ (openUrl (session, object ({ { "url", "https://a.example/" } }))["ok"], juce::var (false));
    // The capture has been collecting since before the first call, so the second result is its
    // last line.
    EXPECT_TRUE (log.lines[log.lines.size() - 1].endsWith ("ok=false, launcher=none}"));

    emptyFolder.getFile().deleteRecursively();
}

TEST (OpenExternalUrl, OpenerSearchFollowsNameOrderThenPath)
{
    juce::TemporaryFile holder { "sorvane-search" };
    const auto root = holder.getFile();
    const auto first = root.getChildFile ("first");
    const auto second = root.getChildFile ("second");
    first.createDirectory();
    second.createDirectory();

    const auto makeExecutable = [] (const juce::File& f, bool executable)
    {
        f.replaceWithText ("#!/bin/sh\n", false, false, "\n");
        f.setExecutePermission (executable);
    };

    // The search must exhaust all folders for one name before it tries the next name. firefox sits
    // in the first folder, yet the xdg-open in the second one wins. The xdg-open in the first
    // folder must be passed over because it lacks the execute permission.
    makeExecutable (first.getChildFile ("firefox"), true);
    makeExecutable (first.getChildFile ("xdg-open"), false); // present but not executable
    makeExecutable (second.getChildFile ("xdg-open"), true);

    const auto& names = platform::getLinuxUrlOpenerNames();
    EXPECT_EQ (names[0], "xdg-open");

    const auto searchPath = first.getFullPathName() + ":" + second.getFullPathName();
    EXPECT_EQ (platform::findExecutableOnSearchPath (names, searchPath), second.getChildFile ("xdg-open"));

    // With the only executable xdg-open gone, the search falls through to a later name and still
    // ignores the non-executable file beside it.
    second.getChildFile ("xdg-open").deleteFile();
    EXPECT_EQ (platform::findExecutableOnSearchPath (names, searchPath), first.getChildFile ("firefox"));

    // An empty search path gives an empty File; there is no built-in list of folders to fall back
    // on.
    EXPECT_EQ (platform::findExecutableOnSearchPath (names, ""), juce::File());

    root.deleteRecursively();
}
