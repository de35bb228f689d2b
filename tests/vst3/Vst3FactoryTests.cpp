// Loads the built Sorvane.vst3 module with dlopen and talks to its factory through the raw VST3
// interfaces, as a host does, without any part of the plug-in framework on this side.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Steinberg::Vst
{
// Defines the static iid member that each SDK interface header only declares. The create helper
// and the argument tests read these IDs, so an interface newly used here needs its own line, or
// the test fails to link.
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IAudioProcessor)
}

using namespace Steinberg;

namespace
{
// The char[5] parameter accepts a literal of four characters plus its terminator, so a code of
// another length does not compile.
constexpr uint32 fourCC (const char (&text)[5])
{
    // The first character lands in the highest byte: "Srvn" gives 0x5372766E. Going through uint8
    // first keeps a negative char from sign-extending over the other bytes.
    return (uint32 (uint8 (text[0])) << 24) | (uint32 (uint8 (text[1])) << 16)
         | (uint32 (uint8 (text[2])) << 8) | uint32 (uint8 (text[3]));
}

// The platform's TUID layout for the four words, as the SDK defines it.
FUID makeClassId (uint32 l1, uint32 l2, const char (&l3)[5], const char (&l4)[5])
{
    // The text codes fill the third and fourth words, which are bytes 8 to 15 of the ID. Tests
    // that compare those bytes with plain text depend on this placement.
    return FUID (l1, l2, fourCC (l3), fourCC (l4));
}

// One row of what the factory must report. The same row is checked against all three class info
// structures, so the text is kept narrow and widened where the Unicode structure needs it.
struct ExpectedClass
{
    FUID cid;
    const char* category;
    const char* name;
    int32 classFlags;
    const char* subCategories;
    const char* codes; // last eight bytes of the class ID
};

// Row order is part of the check: a row's position is the factory index it is compared with. Each
// component sits at an even position with its controller directly after it, which the controller
// test relies on when it adds one to the index. Adding or moving rows therefore affects the
// literal indexes in the tests below.
const std::array<ExpectedClass, 4>& expectedClasses()
{
    static const std::array<ExpectedClass, 4> classes {{
        { makeClassId (0xABCDEF01, 0x9182FAEB, "Srvn", "Svfx"), "Audio Module Class",         "Sorvane FX", 0, "Fx",               "SrvnSvfx" },
        { makeClassId (0xABCDEF01, 0x1234ABCD, "Srvn", "Svfx"), "Component Controller Class", "Sorvane FX", 0, "Fx",               "SrvnSvfx" },
        { makeClassId (0xABCDEF01, 0x9182FAEB, "Srvn", "Svin"), "Audio Module Class",         "Sorvane",    2, "Instrument|Synth", "SrvnSvin" },
        { makeClassId (0xABCDEF01, 0x1234ABCD, "Srvn", "Svin"), "Component Controller Class", "Sorvane",    2, "Instrument|Synth", "SrvnSvin" },
    }};
    return classes;
}

// Widens byte by byte without decoding UTF-8, so it gives the right result only for ASCII text
// such as the names and version string compared here.
std::u16string toU16 (const char* text)
{
    std::u16string result;
    for (; *text != 0; ++text)
        result.push_back (char16_t (uint8 (*text)));
    return result;
}

// Serves both char and char16_t fields. The length comes from the first zero, so the field must
// contain a terminator; one filled to its last element would be read past its end.
template <typename Char, size_t size>
std::basic_string<Char> textOf (const Char (&field)[size])
{
    return std::basic_string<Char> (field, std::char_traits<Char>::length (field));
}

// The fields are zero-filled after their text.
template <typename Char, size_t size>
bool isZeroFilledAfterText (const Char (&field)[size])
{
    // Starts at the terminator and runs to the end of the array. For "Sorvane" in a 64-element
    // name field, that is elements 7 to 63. Comparing the text alone would miss leftover bytes
    // there.
    for (auto i = std::char_traits<Char>::length (field); i < size; ++i)
        if (field[i] != 0)
            return false;
    return true;
}

// Compares all 16 raw bytes. The size is taken from the TUID type because the array parameter has
// decayed to a pointer, whose own size would be smaller.
bool sameId (const TUID a, const FUID& b) { return std::memcmp (a, b.toTUID(), sizeof (TUID)) == 0; }

// Loads the module once for the whole suite and shares the static handle and factory pointers
// among the tests. Tests must balance the references they take, since nothing is reloaded between
// them.
class Vst3Module : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const char* path = std::getenv ("SORVANE_VST3_MODULE");
        ASSERT_NE (path, nullptr) << "SORVANE_VST3_MODULE names the built module";

        // RTLD_NOW resolves the module's undefined functions at load time, so a missing one is
        // reported here through dlerror and not in the middle of a test. RTLD_LOCAL keeps its
        // symbols from serving libraries loaded later.
        handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        using ModuleEntryFn = bool (*) (void*);
        using GetFactoryFn = IPluginFactory* (*)();
        auto moduleEntry = reinterpret_cast<ModuleEntryFn> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactoryFn> (dlsym (handle, "GetPluginFactory"));
        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_NE (getFactory, nullptr);
        // The module's entry function has to succeed before the factory is requested.
        ASSERT_TRUE (moduleEntry (handle));

        factory = getFactory();
        ASSERT_NE (factory, nullptr);
        // A successful query adds a reference, so factory and factory3 are each released
        // separately at teardown.
        ASSERT_EQ (factory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&factory3)), kResultOk);
    }

    static void TearDownTestSuite()
    {
        // Both references go before the module is closed, because the code behind their release
        // calls lives inside it. The null checks let this run after a setup that stopped partway.
        if (factory3 != nullptr) factory3->release();
        if (factory != nullptr) factory->release();
        factory3 = nullptr;
        factory = nullptr;

        if (handle != nullptr)
        {
            if (auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                moduleExit();
            dlclose (handle);
            handle = nullptr;
        }
    }

    // Asks the factory for an instance and passes its result code out beside the pointer. The
    // caller owns the returned reference and must release it. Starting from null means a refused
    // call that writes nothing still yields null.
    template <typename Interface>
    static Interface* create (const FUID& cid, tresult& result)
    {
        void* obj = nullptr;
        result = factory->createInstance (cid.toTUID(), Interface::iid.toTUID(), &obj);
        return static_cast<Interface*> (obj);
    }

    static inline void* handle = nullptr;
    static inline IPluginFactory* factory = nullptr;
    static inline IPluginFactory3* factory3 = nullptr;
};

TEST_F (Vst3Module, FactoryInfoNamesTheMakerAndIsUnicode)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_EQ (textOf (info.vendor), "Sorvane");
    EXPECT_EQ (textOf (info.url), SORVANE_COMPANY_WEBSITE);
    EXPECT_EQ (textOf (info.email), SORVANE_COMPANY_EMAIL);
    // The whole value is compared, so the kUnicode bit must be the only flag set.
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (factory->getFactoryInfo (nullptr), kInvalidArgument);
}

TEST_F (Vst3Module, ListsFourClassesInOrderWithTheirInfo)
{
    ASSERT_EQ (factory->countClasses(), 4);

    for (int32 index = 0; index < 4; ++index)
    {
        SCOPED_TRACE ("entry " + std::to_string (index));
        const auto& expected = expectedClasses()[size_t (index)];

        PClassInfo info1 {};
        ASSERT_EQ (factory->getClassInfo (index, &info1), kResultOk);
        EXPECT_TRUE (sameId (info1.cid, expected.cid));
        // Skips the first two words and compares the last eight bytes as text, independently of
        // how makeClassId packs them.
        EXPECT_EQ (std::memcmp (info1.cid + 8, expected.codes, 8), 0);
        EXPECT_EQ (info1.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (textOf (info1.category), expected.category);
        EXPECT_EQ (textOf (info1.name), expected.name);

        PClassInfo2 info2 {};
        ASSERT_EQ (factory3->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_TRUE (sameId (info2.cid, expected.cid));
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (textOf (info2.category), expected.category);
        EXPECT_EQ (textOf (info2.name), expected.name);
        // The SDK field is unsigned while the table holds int32, so the cast avoids a mixed-sign
        // comparison.
        EXPECT_EQ (info2.classFlags, uint32 (expected.classFlags));
        EXPECT_EQ (textOf (info2.subCategories), expected.subCategories);
        EXPECT_EQ (textOf (info2.vendor), "Sorvane");
        EXPECT_EQ (textOf (info2.version), "1.1.12");
        // The expected text comes from the SDK headers this test is compiled with, so the module
        // must be built against the same SDK version.
        EXPECT_EQ (textOf (info2.sdkVersion), kVstVersionString);
        EXPECT_TRUE (isZeroFilledAfterText (info2.name));
        EXPECT_TRUE (isZeroFilledAfterText (info2.subCategories));
        EXPECT_TRUE (isZeroFilledAfterText (info2.sdkVersion));

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_TRUE (sameId (infoW.cid, expected.cid));
        EXPECT_EQ (infoW.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (textOf (infoW.category), expected.category);
        EXPECT_EQ (textOf (infoW.name), toU16 (expected.name));
        EXPECT_EQ (infoW.classFlags, uint32 (expected.classFlags));
        EXPECT_EQ (textOf (infoW.subCategories), expected.subCategories);
        EXPECT_EQ (textOf (infoW.vendor), u"Sorvane");
        EXPECT_EQ (textOf (infoW.version), u"1.1.12");
        EXPECT_EQ (textOf (infoW.sdkVersion), toU16 (kVstVersionString));
        EXPECT_TRUE (isZeroFilledAfterText (infoW.name));
        EXPECT_TRUE (isZeroFilledAfterText (infoW.vendor));
    }
}

TEST_F (Vst3Module, ClassInfoQueriesOutsideTheListAreRefused)
{
    // With four classes the valid indexes are 0 to 3, so 4 is the first one past the end and -1
    // covers the lower side.
    for (const int32 index : { -1, 4, 1000 })
    {
        SCOPED_TRACE ("index " + std::to_string (index));
        PClassInfo info1 {};
        PClassInfo2 info2 {};
        PClassInfoW infoW {};
        EXPECT_EQ (factory->getClassInfo (index, &info1), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfo2 (index, &info2), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfoUnicode (index, &infoW), kInvalidArgument);
    }

    EXPECT_EQ (factory->getClassInfo (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory3->getClassInfo2 (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory3->getClassInfoUnicode (0, nullptr), kInvalidArgument);
}

TEST_F (Vst3Module, EachComponentNamesItsOwnControllerWhichCanBeCreated)
{
    // These are the two component rows; pair + 1 is the matching controller, so 0 goes with 1 and
    // 2 with 3.
    for (const auto pair : { 0, 2 })
    {
        SCOPED_TRACE (expectedClasses()[size_t (pair)].name);
        tresult result {};
        auto* component = create<Vst::IComponent> (expectedClasses()[size_t (pair)].cid, result);
        ASSERT_EQ (result, kResultOk);
        ASSERT_NE (component, nullptr);

        TUID controllerId {};
        EXPECT_EQ (component->getControllerClassId (controllerId), kResultOk);
        const auto& expectedController = expectedClasses()[size_t (pair + 1)];
        EXPECT_TRUE (sameId (controllerId, expectedController.cid));
        // Bytes 12 to 15 hold the fourth word, the only part that differs between the effect's
        // controller ID and the instrument's.
        EXPECT_EQ (std::memcmp (controllerId + 12, pair == 0 ? "Svfx" : "Svin", 4), 0);

        // Uses the ID the component returned, not the table's, so this follows the path a host
        // takes from component to controller.
        auto* controller = create<Vst::IEditController> (FUID::fromTUID (controllerId), result);
        EXPECT_EQ (result, kResultOk);
        ASSERT_NE (controller, nullptr);

        controller->release();
        component->release();
    }
}

TEST_F (Vst3Module, UnknownClassIdsCreateNothing)
{
    const auto& instrumentComponent = expectedClasses()[2].cid;
    TUID oneByteOff;
    std::memcpy (oneByteOff, instrumentComponent.toTUID(), sizeof (TUID));
    // Byte 5 belongs to the second word, turning 0x9182FAEB into 0x9183FAEB. A lookup that
    // compared only part of the ID could still accept it.
    oneByteOff[5] ^= 0x01;

    const FUID unknown[] {
        makeClassId (0xABCDEF01, 0x9182FAEB, "Srvn", "Svzz"), // another plug-in code
        makeClassId (0xABCDEF01, 0x1234ABCD, "Srvn", "Svzz"),
        makeClassId (0xABCDEF01, 0xC0DEF00D, "Srvn", "Svfx"), // the framework's compatibility class
        makeClassId (0x0101ABAB, 0xABCDEF01, "Srvn", "Svfx"), // the private processor interface
        FUID::fromTUID (oneByteOff),
    };

    for (const auto& cid : unknown)
    {
        tresult result {};
        // FUnknown is the base of every VST3 interface, so a refusal here comes from the class ID
        // and not from the interface asked for.
        auto* obj = create<FUnknown> (cid, result);
        EXPECT_EQ (result, kNoInterface);
        EXPECT_EQ (obj, nullptr);
    }
}

TEST_F (Vst3Module, ClassesWithoutTheAskedInterfaceAnswerNoInterface)
{
    tresult result {};
    // The class ID is valid this time, so the refusal must come from the interface lookup, and no
    // pointer may be handed out.
    auto* obj = create<Vst::IEditController> (expectedClasses()[2].cid, result); // a component
    EXPECT_EQ (result, kNoInterface);
    EXPECT_EQ (obj, nullptr);
}

TEST_F (Vst3Module, MissingArgumentsAreRefused)
{
    const auto& cid = expectedClasses()[2].cid;
    const TUID zeroIid {};
    // A non-null marker that is never dereferenced. The next three calls each leave out exactly
    // one argument, and only their result codes are checked.
    void* obj = reinterpret_cast<void*> (0x1);

    EXPECT_EQ (factory->createInstance (nullptr, Vst::IComponent::iid.toTUID(), &obj), kInvalidArgument);
    EXPECT_EQ (factory->createInstance (cid.toTUID(), nullptr, &obj), kInvalidArgument);
    EXPECT_EQ (factory->createInstance (cid.toTUID(), Vst::IComponent::iid.toTUID(), nullptr), kInvalidArgument);

    // Clears the marker so that the null check after the next call is meaningful even if the
    // factory leaves the output untouched.
    obj = nullptr;
    EXPECT_EQ (factory->createInstance (cid.toTUID(), zeroIid, &obj), kInvalidArgument);
    EXPECT_EQ (obj, nullptr);
}
} // namespace
