// Hosts the built Sorvane.vst3 through the framework's own VST3 hosting, as a DAW built on it would:
// scan, instantiate both classes, process audio, store and restore state, and open the editor,
// whose page is served on 127.0.0.1 by this test.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's list of the descriptors its event loop polls (the host's own and those that
// plug-ins register through its run loop).
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <pthread.h>

namespace
{
// Serves the page the editor loads and records what the page reports back.
class LoopbackPageServer final : private juce::Thread
{
public:
    LoopbackPageServer() : juce::Thread ("Sorvane test page server")
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackPageServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    int getPort() const { return listener.getBoundPort(); }

    juce::StringArray getReports() const
    {
        const juce::ScopedLock sl (lock);
        return reports;
    }

    juce::StringArray getPageRequests() const
    {
        const juce::ScopedLock sl (lock);
        return pageRequests;
    }

private:
    static constexpr auto page = R"(<!doctype html><html><body>Sorvane host test page<script>
(function () {
  var tries = 0;
  function report (kind) { fetch ('/report?hostKind=' + encodeURIComponent (kind)); }
  function poll () {
    var bridge = window.__SV_NATIVE__;
    if (bridge && typeof bridge.hostKind === 'string') report (bridge.hostKind);
    else if (++tries < 200) setTimeout (poll, 50);
    else report ('no-bridge');
  }
  poll ();
}) ();
</script></body></html>)";

    void run() override
    {
        // A page process ended mid-response must not end the host: only this thread blocks
        // SIGPIPE, so a write of the plug-in's to a page process that is gone still shows.
        sigset_t pipeSignal;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client == nullptr || threadShouldExit())
                break;

            const auto target = readRequestTarget (*client);

            if (target.startsWith ("/report?"))
            {
                const auto kind = juce::URL::removeEscapeChars (target.fromFirstOccurrenceOf ("hostKind=", false, false)
                                                                      .upToFirstOccurrenceOf ("&", false, false));
                {
                    const juce::ScopedLock sl (lock);
                    reports.add (kind);
                }
                respond (*client, "204 No Content", "text/plain", {});
            }
            else if (target.startsWith ("/go"))
            {
                respond (*client, go ? "200 OK" : "503 Service Unavailable", "text/plain", go ? "go" : "wait");
            }
            else if (target.startsWith ("/traffic"))
            {
                respond (*client, "200 OK", "text/html; charset=utf-8", trafficPage);
            }
            else if (target.startsWith ("/vst"))
            {
                {
                    const juce::ScopedLock sl (lock);
                    pageRequests.add (target);
                }
                respond (*client, "200 OK", "text/html; charset=utf-8", page);
            }
            else
            {
                respond (*client, "404 Not Found", "text/plain", "not found");
            }
        }
    }

    // Reads the request head; a closed peer ends it.
    juce::String readRequestTarget (juce::StreamingSocket& client)
    {
        juce::MemoryOutputStream head;

        while (! threadShouldExit() && ! head.toString().contains ("\r\n\r\n") && head.getDataSize() < 16384)
        {
            if (client.waitUntilReady (true, 2000) != 1)
                break;

            char buffer[1024];
            const auto read = client.read (buffer, (int) sizeof (buffer), false);

            if (read <= 0)
                break;

            head.write (buffer, (size_t) read);
        }

        const auto requestLine = head.toString().upToFirstOccurrenceOf ("\r\n", false, false);
        return requestLine.fromFirstOccurrenceOf (" ", false, false).upToLastOccurrenceOf (" ", false, false);
    }

    static void respond (juce::StreamingSocket& client, const juce::String& status,
                         const juce::String& type, const juce::String& body)
    {
        const auto bodyUtf8 = body.toStdString();
        const auto head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                        + juce::String ((int) bodyUtf8.size()) + "\r\nConnection: close\r\n\r\n";
        const auto headUtf8 = head.toStdString();
        client.write (headUtf8.data(), (int) headUtf8.size());
        client.write (bodyUtf8.data(), (int) bodyUtf8.size());
    }

public:
    // Opens the traffic page's gate (see trafficPage).
    std::atomic<bool> go { false };

private:
    // Big replies: a raw bridge call whose method name is a megabyte gets the unsupported reply,
    // which holds the name twice. 16 calls to warm up, a report, then, once the gate is open, 64
    // more (128 MiB of replies) and a last report.
    static constexpr auto trafficPage = R"(<!doctype html><html><body>Sorvane traffic page<script>
(async function () {
  function report (kind) { return fetch ('/report?hostKind=' + encodeURIComponent (kind)); }
  while (! (window.__JUCE__ && window.__JUCE__.backend)) await new Promise (function (r) { setTimeout (r, 50); });
  var backend = window.__JUCE__.backend, waiting = {}, nextId = 1000000;
  backend.addEventListener ("__juce__complete", function (m) {
    var resolve = waiting[m.promiseId];
    if (resolve) { delete waiting[m.promiseId]; resolve (m.result); }
  });
  var name = "\u00c9t\u00e9 \u97f3\u697d " + "x".repeat (1048576);
  function call () {
    return new Promise (function (resolve) {
      var id = nextId++;
      waiting[id] = resolve;
      backend.emitEvent ("__juce__invoke", { name: "svBridgeCall", params: [name, {}], resultId: id });
    });
  }
  async function calls (n) {
    for (var i = 0; i < n; i++) {
      var reply = await call ();
      if (! reply || reply.method !== name) return false;
    }
    return true;
  }
  if (! await calls (16)) return report ('bad reply');
  await report ('warm');
  while ((await fetch ('/go')).status !== 200) await new Promise (function (r) { setTimeout (r, 50); });
  await report ((await calls (64)) ? 'done' : 'bad reply');
}) ();
</script></body></html>)";

    juce::StreamingSocket listener;
    juce::CriticalSection lock;
    juce::StringArray reports, pageRequests;
};

// Editors made from here on load this route of the test server.
void pointEditorsAt (const LoopbackPageServer& server, const char* path)
{
    const auto address = "http://127.0.0.1:" + juce::String (server.getPort()) + path;
    setenv ("SORVANE_VST_URL", address.toRawUTF8(), 1);
}

juce::String getBundlePath()
{
    const char* path = std::getenv ("SORVANE_VST3_BUNDLE");
    return path != nullptr ? juce::String (path) : juce::String();
}

class JuceVst3Host : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE (juce::File (getBundlePath()).isDirectory()) << "SORVANE_VST3_BUNDLE: " << getBundlePath();
        format.findAllTypesForFile (types, getBundlePath());
    }

    const juce::PluginDescription* findType (const juce::String& name) const
    {
        for (auto* type : types)
            if (type->name == name)
                return type;

        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (const juce::PluginDescription& type)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (type, 44100.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

protected:
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};

TEST_F (JuceVst3Host, FindsTheEffectAndTheInstrument)
{
    ASSERT_EQ (types.size(), 2);

    const auto* effect = findType ("Sorvane FX");
    const auto* instrument = findType ("Sorvane");
    ASSERT_NE (effect, nullptr);
    ASSERT_NE (instrument, nullptr);

    EXPECT_FALSE (effect->isInstrument);
    EXPECT_TRUE (instrument->isInstrument);
    EXPECT_EQ (effect->category, "Fx");
    EXPECT_EQ (instrument->category, "Instrument|Synth");
    EXPECT_EQ (effect->manufacturerName, "Sorvane");
    EXPECT_EQ (instrument->version, "1.1.12");
    EXPECT_NE (effect->uniqueId, instrument->uniqueId);
}

TEST_F (JuceVst3Host, EachClassPassesAStereoBlockThroughUnchanged)
{
    for (const auto* name : { "Sorvane FX", "Sorvane" })
    {
        SCOPED_TRACE (name);
        const auto* type = findType (name);
        ASSERT_NE (type, nullptr);
        auto instance = instantiate (*type);
        ASSERT_NE (instance, nullptr);

        ASSERT_EQ (instance->getTotalNumInputChannels(), 2);
        ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);

        instance->prepareToPlay (44100.0, 512);

        juce::Random random (1234);
        juce::AudioBuffer<float> buffer (2, 512);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        const juce::AudioBuffer<float> original (buffer);
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (channel), original.getReadPointer (channel),
                                    sizeof (float) * (size_t) buffer.getNumSamples()), 0) << "channel " << channel;

        instance->releaseResources();
    }
}

TEST_F (JuceVst3Host, EachClassStoresAStateThatRoundTrips)
{
    for (const auto* name : { "Sorvane FX", "Sorvane" })
    {
        SCOPED_TRACE (name);
        const auto* type = findType (name);
        ASSERT_NE (type, nullptr);

        auto first = instantiate (*type);
        ASSERT_NE (first, nullptr);
        juce::MemoryBlock state;
        first->getStateInformation (state);

        // The component's stream starts with the processor's own three bytes.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        auto* componentState = xml->getChildByName ("IComponent");
        ASSERT_NE (componentState, nullptr);
        juce::MemoryBlock componentBytes;
        ASSERT_TRUE (componentBytes.fromBase64Encoding (componentState->getAllSubText()));
        ASSERT_GE (componentBytes.getSize(), 3u);
        EXPECT_EQ (std::memcmp (componentBytes.getData(), "{}\0", 3), 0);

        auto second = instantiate (*type);
        ASSERT_NE (second, nullptr);
        second->setStateInformation (state.getData(), (int) state.getSize());
        juce::MemoryBlock restored;
        second->getStateInformation (restored);
        EXPECT_EQ (restored, state);
    }
}

// Opens the class's editor in a desktop window and waits for the page to report its host kind.
// One class per process (see tests/CMakeLists.txt): each run starts from a fresh web view.
void checkEditorReportsVst3 (JuceVst3Host& host, const juce::PluginDescription* type)
{
    ASSERT_NE (type, nullptr);
    LoopbackPageServer server;
    ASSERT_GT (server.getPort(), 0);
    pointEditorsAt (server, "/vst");

    auto instance = host.instantiate (*type);
    ASSERT_NE (instance, nullptr);

    juce::DocumentWindow window ("Sorvane host test", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentOwned (instance->createEditorIfNeeded(), true);
    ASSERT_NE (window.getContentComponent(), nullptr);
    window.setVisible (true);

    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (server.getReports().isEmpty() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto reports = server.getReports();
    ASSERT_FALSE (reports.isEmpty()) << "the page never reported";
    EXPECT_EQ (reports[0], "vst3");

    // The editor loaded the address from the environment, with its start parameter.
    const auto requests = server.getPageRequests();
    ASSERT_FALSE (requests.isEmpty());
    EXPECT_TRUE (requests[0].contains ("__sv_vst_start=")) << requests[0];

    // Let the web view shut its page process down before the process ends.
    window.clearContentComponent();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    instance.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
}

TEST_F (JuceVst3Host, EffectEditorLoadsThePageWhichReportsHostKindVst3)
{
    checkEditorReportsVst3 (*this, findType ("Sorvane FX"));
}

TEST_F (JuceVst3Host, InstrumentEditorLoadsThePageWhichReportsHostKindVst3)
{
    checkEditorReportsVst3 (*this, findType ("Sorvane"));
}

std::vector<int> childrenOfThisProcess()
{
    std::vector<int> children;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& token : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", ""))
            if (token.getIntValue() > 0)
                children.push_back (token.getIntValue());

    return children;
}

juce::int64 residentKiB (int pid)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

bool waitForReport (LoopbackPageServer& server, const juce::String& kind, int ms)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    while (! server.getReports().contains (kind) && ! server.getReports().contains ("bad reply")
           && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return server.getReports().contains (kind);
}

// The plug-in's web-view process passes every bridge reply on to the page and must not keep it:
// 128 MiB of replies after a warm-up leave it, and the host, where they were.
TEST_F (JuceVst3Host, EditorWebViewProcessMemoryStaysFlatUnderBigReplies)
{
    const auto* type = findType ("Sorvane FX");
    ASSERT_NE (type, nullptr);
    LoopbackPageServer server;
    ASSERT_GT (server.getPort(), 0);
    pointEditorsAt (server, "/traffic");

    auto instance = instantiate (*type);
    ASSERT_NE (instance, nullptr);

    juce::DocumentWindow window ("Sorvane host test", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentOwned (instance->createEditorIfNeeded(), true);
    window.setVisible (true);

    ASSERT_TRUE (waitForReport (server, "warm", 60000)) << server.getReports().joinIntoString (", ");
    const auto children = childrenOfThisProcess();
    ASSERT_EQ (children.size(), 1u) << "expected the one web-view process";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    const auto webViewBefore = residentKiB (children[0]), hostBefore = residentKiB (getpid());

    server.go = true;
    ASSERT_TRUE (waitForReport (server, "done", 120000)) << server.getReports().joinIntoString (", ");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    const auto webViewGrowthMB = (double) (residentKiB (children[0]) - webViewBefore) / 1024.0;
    const auto hostGrowthMB = (double) (residentKiB (getpid()) - hostBefore) / 1024.0;

    std::cout << "RSS growth over 128 MiB of replies: web-view process " << webViewGrowthMB
              << " MB, host " << hostGrowthMB << " MB" << std::endl;
    EXPECT_LT (webViewGrowthMB, 40.0) << "the web-view process kept what it passed on";
    EXPECT_LT (hostGrowthMB, 40.0) << "the host kept what it sent";

    window.clearContentComponent();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    instance.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
}

int countOpenFileDescriptors()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                  | juce::File::ignoreHiddenFiles);
}

// A validator opens and closes a few hundred editors in a row, some within milliseconds, some
// after a few message-loop turns, so that the page process gets commands while it starts and
// while it goes away. The host must neither crash nor hang (the ctest timeout bounds the run),
// the page processes must print no GLib CRITICAL (ctest fails on one), nothing may pile up in the
// host, and an editor opened afterwards still loads its page.
TEST_F (JuceVst3Host, HundredsOfEditorsOpenedAndClosedInQuickSuccession)
{
    const auto* type = findType ("Sorvane FX");
    ASSERT_NE (type, nullptr);
    LoopbackPageServer server;
    ASSERT_GT (server.getPort(), 0);
    const auto address = "http://127.0.0.1:" + juce::String (server.getPort()) + "/vst?name="
                       + juce::URL::addEscapeChars (juce::String::fromUTF8 ("Été – Take №1 音楽 🎵"), true);
    setenv ("SORVANE_VST_URL", address.toRawUTF8(), 1);

    auto instance = instantiate (*type);
    ASSERT_NE (instance, nullptr);

    juce::DocumentWindow window ("Sorvane host test", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto openEditor = [&]
    {
        window.setContentOwned (instance->createEditorIfNeeded(), true);
        return window.getContentComponent() != nullptr;
    };

    const auto closeEditor = [&]
    {
        window.clearContentComponent();
        return instance->getActiveEditor() == nullptr;
    };

    // The first editor's own descriptors, its page process and the framework's one-time set-up.
    ASSERT_TRUE (openEditor());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    ASSERT_TRUE (closeEditor());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    const auto descriptorsBefore = countOpenFileDescriptors();

    constexpr int editors = 300;

    for (int i = 0; i < editors; ++i)
    {
        ASSERT_TRUE (openEditor()) << "editor " << i;

        // Closed at once, after one turn of the message loop, or after a few milliseconds of them.
        if (i % 3 == 1)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        else if (i % 3 == 2)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5 + (i % 7) * 5);

        ASSERT_TRUE (closeEditor()) << "editor " << i;

        if (i % 5 == 4)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_LE (countOpenFileDescriptors(), descriptorsBefore + 2) << "descriptors left open by " << editors << " editors";

    // The host still hosts: one more editor loads its page.
    const auto reportsBefore = server.getReports().size();
    ASSERT_TRUE (openEditor());
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (server.getReports().size() == reportsBefore && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto reports = server.getReports();
    ASSERT_GT (reports.size(), reportsBefore) << "the last editor's page never reported";
    EXPECT_EQ (reports[reports.size() - 1], "vst3");

    closeEditor();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    instance.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}
} // namespace

// The tests run inside a JUCE application, as in a real JUCE-based host: only then does the
// framework set up Xlib for threads and install its X error handlers.
namespace
{
int testArgc = 0;
char** testArgv = nullptr;

class HostTestApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "sorvane_vst3_host_tests"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override           { return true; }

    void initialise (const juce::String&) override
    {
        ::testing::InitGoogleTest (&testArgc, testArgv);
        setApplicationReturnValue (RUN_ALL_TESTS());
        quit();
    }

    void shutdown() override {}
};

juce::JUCEApplicationBase* createHostTestApplication() { return new HostTestApplication(); }
} // namespace

int main (int argc, char** argv)
{
    testArgc = argc;
    testArgv = argv;
    juce::JUCEApplicationBase::createInstance = &createHostTestApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}

// A JUCE-based host runs, in one turn of its event loop, every descriptor callback that one poll
// found ready, from a copy. A callback early in the turn may delete the last instance (a message
// of the host's own, such as a validator's "delete the plug-in"), and with it the run loop that the
// plug-in's descriptors were registered with; a callback of the plug-in's that the same poll found
// ready then runs on freed memory. So once its view is gone, the plug-in must leave its message
// queue and its X connection quiet (the editor's own checks: one window after the other, in one
// process, so that the host's run loop is freed with the last instance).
std::vector<int> getDescriptorsNotIn (const std::vector<int>& own)
{
    std::vector<int> result;

    for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (std::find (own.begin(), own.end(), fd) == own.end())
            result.push_back (fd);

    return result;
}

// Counts the changes of the host's descriptor set (each registration or removal).
struct HostDescriptorChanges final : private juce::LinuxEventLoopInternal::Listener
{
    HostDescriptorChanges()           { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }
    ~HostDescriptorChanges() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this); }

    int count = 0;

private:
    void fdCallbacksChanged() override { ++count; }
};

// Watches `fds` for `ms` without dispatching anything: each one that became readable, with the
// milliseconds it took.
struct Readable
{
    int fd = -1;
    juce::uint32 afterMs = 0;
};

std::vector<Readable> watchForReadable (const std::vector<int>& fds, int ms)
{
    std::vector<Readable> found;
    std::vector<int> quiet (fds);
    const auto start = juce::Time::getMillisecondCounter();

    while (! quiet.empty() && juce::Time::getMillisecondCounter() - start < (juce::uint32) ms)
    {
        std::vector<pollfd> pfds;

        for (auto fd : quiet)
            pfds.push_back ({ fd, POLLIN, 0 });

        if (poll (pfds.data(), (nfds_t) pfds.size(), 5) <= 0)
            continue;

        for (const auto& p : pfds)
        {
            if ((p.revents & POLLIN) != 0)
            {
                found.push_back ({ p.fd, juce::Time::getMillisecondCounter() - start });
                quiet.erase (std::find (quiet.begin(), quiet.end(), p.fd));
            }
        }
    }

    return found;
}

std::string describe (const std::vector<Readable>& found)
{
    std::string text;

    for (const auto& r : found)
        text += "descriptor " + std::to_string (r.fd) + " after " + std::to_string (r.afterMs) + " ms; ";

    return text;
}

TEST_F (JuceVst3Host, AClosedEditorLeavesThePlugInsDescriptorsQuietForTheHostsLastTurn)
{
    const auto* type = findType ("Sorvane FX");
    ASSERT_NE (type, nullptr);
    LoopbackPageServer server;
    ASSERT_GT (server.getPort(), 0);
    pointEditorsAt (server, "/vst");

    auto* mm = juce::MessageManager::getInstance();
    // The host's own X connection opens with its first window: open it before listing its own.
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
    const auto hostOwn = juce::LinuxEventLoopInternal::getRegisteredFds();

    auto instance = instantiate (*type);
    ASSERT_NE (instance, nullptr);

    const auto pluginFds = getDescriptorsNotIn (hostOwn);
    ASSERT_FALSE (pluginFds.empty()) << "the plug-in registered no descriptor with the host's run loop";

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("editor " + std::to_string (round));

        // As a validator shows it: the editor is a desktop window of its own, and closing it
        // deletes that window too.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // While the page loads and runs, in the host's dispatch all along, the plug-in's set stays.
        const HostDescriptorChanges changes;
        const auto reportsBefore = server.getReports().size();
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;

        while (server.getReports().size() == reportsBefore && juce::Time::getMillisecondCounter() < deadline)
            mm->runDispatchLoopUntil (50);

        ASSERT_GT (server.getReports().size(), reportsBefore) << "the page never reported";
        EXPECT_EQ (changes.count, 0) << "the descriptors registered with the host changed while the editor was open";

        editor.reset();

        // Nothing may become readable afterwards: not at once (a message posted while the view
        // closed), nor later (its web-view process and the page's processes ending, X events of
        // windows that others destroy).
        const auto readable = watchForReadable (pluginFds, 1500);
        EXPECT_TRUE (readable.empty()) << "readable after the editor closed: " << describe (readable);

        EXPECT_EQ (getDescriptorsNotIn (hostOwn), pluginFds) << "the plug-in's descriptor set changed while its editor closed";

        if (round == 0)
            mm->runDispatchLoopUntil (20);
    }

    // The host's last turn: with nothing dispatched since the editor closed, the instance is
    // deleted by a message of the host's own, in the turn that also runs whatever the plug-in left
    // readable. Under AddressSanitizer a plug-in callback in that turn shows as a use of the freed
    // run loop.
    struct Deleter final : public juce::CallbackMessage
    {
        explicit Deleter (std::unique_ptr<juce::AudioPluginInstance>& p) : instance (p) {}
        void messageCallback() override { instance.reset(); }
        std::unique_ptr<juce::AudioPluginInstance>& instance;
    };

    (new Deleter (instance))->post();
    mm->runDispatchLoopUntil (300);

    EXPECT_EQ (instance, nullptr);
    EXPECT_TRUE (getDescriptorsNotIn (hostOwn).empty()) << "the plug-in's descriptors outlived its last instance";
}
