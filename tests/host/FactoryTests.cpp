// What a VST3 host reads from the bundle before it creates anything: the module's entry points,
// the factory information and the class descriptions, seen through the SDK interfaces alone.

#include "BundleModule.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

using namespace Steinberg;

namespace
{
using ClassId = std::array<unsigned char, 16>;

// JUCE fixes the first eight bytes per class; then the manufacturer code and the plug-in code.
constexpr ClassId COMPONENT_CLASS_ID = {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                        'T',  'V',  'R',  'L',  'Y',  'r',  'n',  'a'};
// The two class IDs differ only in bytes 4 to 7.
constexpr ClassId CONTROLLER_CLASS_ID = {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                         'T',  'V',  'R',  'L',  'Y',  'r',  'n',  'a'};

// Debian's JUCE 7.0.5 VST3 client writes the version of the SDK it bundles.
constexpr const char* SDK_VERSION = "VST 3.7.2";

// One expected factory class; the array index is the factory's class index.
struct ExpectedClass
{
    const char* label;
    ClassId id;
    const char* category;
};

// The order must match the factory's, since tests index both by the same number and test names
// come from label.
const ExpectedClass EXPECTED_CLASSES[] = {
    {"AudioComponent", COMPONENT_CLASS_ID, "Audio Module Class"},
    {"EditController", CONTROLLER_CLASS_ID, "Component Controller Class"},
};

// Copies the 16 bytes into an array so IDs compare with ==.
ClassId to_class_id(const TUID tuid)
{
    ClassId id{};
    std::memcpy(id.data(), tuid, id.size());
    return id;
}

// Stops at capacity or at the first NUL. Non-ASCII units become '?', so only ASCII text compares
// exactly.
std::string from_utf16(const char16* text, size_t capacity)
{
    std::string result;

    for (size_t i = 0; i < capacity && text[i] != 0; ++i)
        result += text[i] < 128 ? static_cast<char>(text[i]) : '?';

    return result;
}

// strnlen stops at the buffer's end when a field fills its buffer without a terminator.
std::string bounded(const char8* text, size_t capacity)
{
    return std::string(text, strnlen(text, capacity));
}

// Each test opens the module afresh, and an assertion failure in SetUp ends the test before its
// body.
class BundleFactory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path comes from the YRNA_VST3_SO definition.
        module = std::make_unique<BundleModule>(YRNA_VST3_SO);
        ASSERT_TRUE(module->is_open()) << module->error();
        // get_factory hands over a new reference, which the ComRef releases.
        factory.reset(module->get_factory());
        ASSERT_TRUE(factory);
    }

    // The factory's release runs code inside the library, so it must come before ModuleExit and
    // dlclose in the module's destructor.
    void TearDown() override
    {
        factory.reset();
        module.reset();
    }

    std::unique_ptr<BundleModule> module;
    ComRef<IPluginFactory> factory;
};

TEST_F(BundleFactory, ExportsTheLinuxModuleEntryPoints)
{
    EXPECT_NE(module->symbol("GetPluginFactory"), nullptr);
    EXPECT_NE(module->symbol("ModuleEntry"), nullptr);
    EXPECT_NE(module->symbol("ModuleExit"), nullptr);
}

TEST_F(BundleFactory, FactoryInfoNamesTheVendorWithUnicodeFlag)
{
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);

    EXPECT_EQ(bounded(info.vendor, PFactoryInfo::kNameSize), "tvrlmorsk");
    EXPECT_EQ(bounded(info.url, PFactoryInfo::kURLSize), "");
    EXPECT_EQ(bounded(info.email, PFactoryInfo::kEmailSize), "");
    // The raw value 16 and the named kUnicode flag are both checked.
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(info.flags, static_cast<int32>(PFactoryInfo::kUnicode));
}

TEST_F(BundleFactory, ListsTheComponentAndTheControllerInThatOrder)
{
    ASSERT_EQ(factory->countClasses(), 2);

    // Class 0 is the component and class 1 the controller.
    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo info;
        ASSERT_EQ(factory->getClassInfo(i, &info), kResultOk);
        EXPECT_EQ(to_class_id(info.cid), EXPECTED_CLASSES[i].id) << "class " << i;
    }
}

TEST_F(BundleFactory, EveryFactoryVersionAnswersTheSameObject)
{
    // Each query returns another reference, so each is held in its own ComRef.
    ComRef<IPluginFactory2> factory2(query_interface<IPluginFactory2>(factory.get(), IPluginFactory2_iid));
    ComRef<IPluginFactory3> factory3(query_interface<IPluginFactory3>(factory.get(), IPluginFactory3_iid));
    ASSERT_TRUE(factory2);
    ASSERT_TRUE(factory3);

    // A second GetPluginFactory call hands out the same factory, with one more reference.
    ComRef<IPluginFactory> again(module->get_factory());
    ASSERT_TRUE(again);
    // The pointers are compared as FUnknown*, the common base of both interface types.
    EXPECT_EQ(static_cast<FUnknown*>(again.get()), static_cast<FUnknown*>(factory.get()));
}

// The parameter is the class index, 0 or 1.
class FactoryClass : public BundleFactory, public ::testing::WithParamInterface<int>
{
protected:
    const ExpectedClass& expected() const { return EXPECTED_CLASSES[GetParam()]; }
};

TEST_P(FactoryClass, ClassInfoCarriesTheConfiguredValues)
{
    PClassInfo info;
    ASSERT_EQ(factory->getClassInfo(GetParam(), &info), kResultOk);

    EXPECT_EQ(to_class_id(info.cid), expected().id);
    // 0x7FFFFFFF is the largest int32.
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    EXPECT_EQ(bounded(info.category, PClassInfo::kCategorySize), expected().category);
    EXPECT_EQ(bounded(info.name, PClassInfo::kNameSize), "YRNA_KVESP");
}

TEST_P(FactoryClass, ClassInfo2CarriesVendorVersionAndSubCategory)
{
    ComRef<IPluginFactory2> factory2(query_interface<IPluginFactory2>(factory.get(), IPluginFactory2_iid));
    ASSERT_TRUE(factory2);

    PClassInfo2 info;
    ASSERT_EQ(factory2->getClassInfo2(GetParam(), &info), kResultOk);

    EXPECT_EQ(to_class_id(info.cid), expected().id);
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    EXPECT_EQ(bounded(info.category, PClassInfo::kCategorySize), expected().category);
    EXPECT_EQ(bounded(info.name, PClassInfo::kNameSize), "YRNA_KVESP");
    EXPECT_EQ(info.classFlags, 0u);
    EXPECT_EQ(bounded(info.subCategories, PClassInfo2::kSubCategoriesSize), "Fx");
    EXPECT_EQ(bounded(info.vendor, PClassInfo2::kVendorSize), "tvrlmorsk");
    EXPECT_EQ(bounded(info.version, PClassInfo2::kVersionSize), "0.1.5");
    EXPECT_EQ(bounded(info.sdkVersion, PClassInfo2::kVersionSize), SDK_VERSION);
}

TEST_P(FactoryClass, UnicodeClassInfoMatchesTheAsciiOne)
{
    ComRef<IPluginFactory3> factory3(query_interface<IPluginFactory3>(factory.get(), IPluginFactory3_iid));
    ASSERT_TRUE(factory3);

    PClassInfoW info;
    ASSERT_EQ(factory3->getClassInfoUnicode(GetParam(), &info), kResultOk);

    EXPECT_EQ(to_class_id(info.cid), expected().id);
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    // category and subCategories are 8-bit in PClassInfoW, while name, vendor and the versions are
    // 16-bit, hence bounded and from_utf16.
    EXPECT_EQ(bounded(info.category, PClassInfo::kCategorySize), expected().category);
    EXPECT_EQ(from_utf16(info.name, PClassInfo::kNameSize), "YRNA_KVESP");
    EXPECT_EQ(info.classFlags, 0u);
    EXPECT_EQ(bounded(info.subCategories, PClassInfoW::kSubCategoriesSize), "Fx");
    EXPECT_EQ(from_utf16(info.vendor, PClassInfoW::kVendorSize), "tvrlmorsk");
    EXPECT_EQ(from_utf16(info.version, PClassInfoW::kVersionSize), "0.1.5");
    EXPECT_EQ(from_utf16(info.sdkVersion, PClassInfoW::kVersionSize), SDK_VERSION);
}

// Test names are taken from each class's label.
INSTANTIATE_TEST_SUITE_P(Classes, FactoryClass, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(EXPECTED_CLASSES[info.param].label); });

// The audio component as a bare VST3 host sees it before any JUCE host layer interprets it.
class BundleComponent : public BundleFactory
{
protected:
    void SetUp() override
    {
        BundleFactory::SetUp();

        // A failed ASSERT in the base SetUp only returns from that function, so the fatal failure
        // must be checked here before using factory.
        if (HasFatalFailure())
            return;

        void* object = nullptr;
        // The class ID bytes are passed as the FIDString the SDK call takes.
        ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(COMPONENT_CLASS_ID.data()),
                                          Vst::IComponent_iid, &object),
                  kResultOk);
        component.reset(static_cast<Vst::IComponent*>(object));
        // No host context is passed.
        ASSERT_EQ(component->initialize(nullptr), kResultOk);
        // TearDown calls terminate only after initialize succeeded.
        initialised = true;
        processor.reset(query_interface<Vst::IAudioProcessor>(component.get(), Vst::IAudioProcessor_iid));
        ASSERT_TRUE(processor);
    }

    // The processor reference is released first, then the component is terminated, released, and
    // the factory and module go last.
    void TearDown() override
    {
        processor.reset();

        if (initialised)
            component->terminate();

        component.reset();
        BundleFactory::TearDown();
    }

    ComRef<Vst::IComponent> component;
    ComRef<Vst::IAudioProcessor> processor;
    bool initialised = false;
};

TEST_F(BundleComponent, NamesItsControllerClass)
{
    TUID controller_id;
    ASSERT_EQ(component->getControllerClassId(controller_id), kResultOk);
    EXPECT_EQ(to_class_id(controller_id), CONTROLLER_CLASS_ID);
}

TEST_F(BundleComponent, HasOneStereoInputAndOutputAndNoEventBuses)
{
    ASSERT_EQ(component->getBusCount(Vst::kAudio, Vst::kInput), 1);
    ASSERT_EQ(component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kOutput), 0);

    const struct
    {
        Vst::BusDirection direction;
        const char* name;
    } buses[] = {{Vst::kInput, "Input"}, {Vst::kOutput, "Output"}};

    for (const auto& bus : buses)
    {
        Vst::BusInfo info{};
        ASSERT_EQ(component->getBusInfo(Vst::kAudio, bus.direction, 0, info), kResultOk);
        // 128 is the length of the SDK's String128 name buffer.
        EXPECT_EQ(from_utf16(info.name, 128), bus.name);
        EXPECT_EQ(info.channelCount, 2);
        EXPECT_EQ(info.busType, Vst::kMain);
        EXPECT_NE(info.flags & Vst::BusInfo::kDefaultActive, 0u);

        Vst::SpeakerArrangement arrangement = 0;
        // The reported arrangement must agree with the bus info's two channels.
        ASSERT_EQ(processor->getBusArrangement(bus.direction, 0, arrangement), kResultTrue);
        EXPECT_EQ(arrangement, Vst::SpeakerArr::kStereo);
    }
}

TEST_F(BundleComponent, ProcessesSinglePrecisionOnly)
{
    EXPECT_EQ(processor->canProcessSampleSize(Vst::kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(Vst::kSample64), kResultFalse);
}

// A proposed input and output arrangement, and whether setBusArrangements must answer kResultTrue.
struct ArrangementCase
{
    const char* label;
    Vst::SpeakerArrangement input;
    Vst::SpeakerArrangement output;
    bool accepted;
};

// Raw speaker arrangements as a host proposes them; Ls/Rs is a two-channel set that is not stereo.
const ArrangementCase ARRANGEMENT_CASES[] = {
    {"StereoToStereo", Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, true},
    {"MonoToStereo", Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo, false},
    {"StereoToMono", Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono, false},
    {"MonoToMono", Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono, false},
    {"SurroundPairs", Vst::SpeakerArr::kStereoSurround, Vst::SpeakerArr::kStereoSurround, false},
    {"StereoToSurroundPair", Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereoSurround, false},
};

class ComponentArrangement : public BundleComponent, public ::testing::WithParamInterface<ArrangementCase>
{
};

TEST_P(ComponentArrangement, AcceptsOnlyStereoAndKeepsStereoAfterARefusal)
{
    auto input = GetParam().input;
    auto output = GetParam().output;
    // One input and one output bus are proposed together.
    const auto result = processor->setBusArrangements(&input, 1, &output, 1);

    // Any result other than kResultTrue counts as a refusal.
    EXPECT_EQ(result == kResultTrue, GetParam().accepted);

    // After a refusal the host asks again and must be offered the layout that works.
    Vst::SpeakerArrangement actual_input = 0;
    Vst::SpeakerArrangement actual_output = 0;
    ASSERT_EQ(processor->getBusArrangement(Vst::kInput, 0, actual_input), kResultTrue);
    ASSERT_EQ(processor->getBusArrangement(Vst::kOutput, 0, actual_output), kResultTrue);
    EXPECT_EQ(actual_input, Vst::SpeakerArr::kStereo);
    EXPECT_EQ(actual_output, Vst::SpeakerArr::kStereo);
}

// Test names are taken from each case's label.
INSTANTIATE_TEST_SUITE_P(Layouts, ComponentArrangement, ::testing::ValuesIn(ARRANGEMENT_CASES),
                         [](const ::testing::TestParamInfo<ArrangementCase>& info)
                         { return std::string(info.param.label); });

} // namespace
