#pragma once

// Included by the patched VST3 wrapper inside namespace juce, after the component and controller
// classes. The bundle offers two class pairs over the one processor and editor: the effect
// "Sorvane FX" and the instrument "Sorvane". They differ only in class information and class IDs.

struct FactoryClassEntry
{
    PClassInfo2 info2;
    PClassInfoW infoW;
};

// The effect pair keeps the framework's IDs (built from JucePlugin_PluginCode); the instrument pair
// uses the same words with its own plug-in code. The processor interface between controller and
// component keeps the effect code's ID in both pairs.
constexpr uint32_t sorvaneInstrumentPluginCode = 0x5376696e; // 'Svin'
static_assert (JucePlugin_PluginCode != sorvaneInstrumentPluginCode);

struct SorvaneClassIds
{
    FUID effectComponent, effectController, instrumentComponent, instrumentController;
};

static const SorvaneClassIds& getSorvaneClassIds()
{
    static const SorvaneClassIds ids
    {
        JuceVST3Component::iid,
        JuceVST3EditController::iid,
        toSteinbergUID (VST3ClientExtensions::convertJucePluginId (JucePlugin_ManufacturerCode,
                                                                   sorvaneInstrumentPluginCode,
                                                                   VST3InterfaceType::component)),
        toSteinbergUID (VST3ClientExtensions::convertJucePluginId (JucePlugin_ManufacturerCode,
                                                                   sorvaneInstrumentPluginCode,
                                                                   VST3InterfaceType::controller))
    };

    return ids;
}

// Built completely on first use (thread-safe static initialisation), read-only afterwards, so a host
// may query the factory from any thread.
static Span<const FactoryClassEntry> getFactoryClassList()
{
    static const auto classes = []
    {
        const auto makeEntry = [] (const FUID& cid, const char8* category, const char8* name,
                                   int32 classFlags, const char8* subCategories)
        {
            FactoryClassEntry entry { PClassInfo2 { cid, PClassInfo::kManyInstances, category, name,
                                                    classFlags, subCategories, JucePlugin_Manufacturer,
                                                    JucePlugin_VersionString, kVstVersionString },
                                      PClassInfoW {} };
            entry.infoW.fromAscii (entry.info2);
            return entry;
        };

        const auto& ids = getSorvaneClassIds();
        constexpr auto effectName = "Sorvane FX";
        constexpr auto instrumentName = JucePlugin_Name;

        return std::array<FactoryClassEntry, 4>
        {
            makeEntry (ids.effectComponent,      kVstAudioEffectClass,         effectName,     0,                         Vst::PlugType::kFx),
            makeEntry (ids.effectController,     kVstComponentControllerClass, effectName,     0,                         Vst::PlugType::kFx),
            makeEntry (ids.instrumentComponent,  kVstAudioEffectClass,         instrumentName, Vst::kSimpleModeSupported, Vst::PlugType::kInstrumentSynth),
            makeEntry (ids.instrumentController, kVstComponentControllerClass, instrumentName, Vst::kSimpleModeSupported, Vst::PlugType::kInstrumentSynth)
        };
    }();

    return Span { classes };
}

// Creates the object for one class ID of the list (all 16 bytes compared), or nothing. Each
// component is told its own pair's controller, which it names in getControllerClassId.
static FUnknown* createInstanceForClass (const TUID cid,
                                         const VSTComSmartPtr<Vst::IHostApplication>& host,
                                         const RunLoop& runLoop)
{
    const auto& ids = getSorvaneClassIds();

    if (doUIDsMatch (cid, ids.effectComponent))
        return static_cast<Vst::IAudioProcessor*> (new JuceVST3Component (host, runLoop, ids.effectController));

    if (doUIDsMatch (cid, ids.effectController))
        return static_cast<Vst::IEditController*> (new JuceVST3EditController (host, runLoop));

    if (doUIDsMatch (cid, ids.instrumentComponent))
        return static_cast<Vst::IAudioProcessor*> (new JuceVST3Component (host, runLoop, ids.instrumentController));

    if (doUIDsMatch (cid, ids.instrumentController))
        return static_cast<Vst::IEditController*> (new JuceVST3EditController (host, runLoop));

    return nullptr;
}
