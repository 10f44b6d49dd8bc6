#include "StateManager.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class StateManagerTest : public ::testing::Test
{
protected:
    PluginProcessor processor;
    StateManager& state = *processor.state_manager;

    void lower_flags()
    {
        state.repaint_pending = false;
        state.preset_modified_pending = false;
    }
};

TEST_F(StateManagerTest, FreshInstanceHoldsTheInitialTreesAndFlags)
{
    EXPECT_TRUE(state.preset_tree.hasType("PRESET"));
    EXPECT_EQ(state.preset_tree.getNumProperties(), 1);
    EXPECT_EQ(state.preset_tree.getProperty("PRESET_NAME").toString(), "INIT");
    EXPECT_FALSE(state.preset_tree.hasProperty("PRESET_MODIFIED"));

    EXPECT_TRUE(state.property_tree.hasType("PROPERTIES"));
    EXPECT_EQ(state.property_tree.getNumProperties(), 0);
    EXPECT_EQ(state.property_tree.getNumChildren(), 0);

    EXPECT_FALSE(state.state_tree.isValid());
    EXPECT_TRUE(state.apvts->state.hasType("PARAMETERS"));
    EXPECT_FALSE(state.undo_manager.canUndo());

    EXPECT_FALSE(state.repaint_pending.load());
    EXPECT_TRUE(state.preset_modified_pending.load());
}

TEST_F(StateManagerTest, IdentifiersHaveTheirTexts)
{
    EXPECT_EQ(StateManager::STATE_ID.toString(), "STATE");
    EXPECT_EQ(StateManager::PARAMETERS_ID.toString(), "PARAMETERS");
    EXPECT_EQ(StateManager::PROPERTIES_ID.toString(), "PROPERTIES");
    EXPECT_EQ(StateManager::PRESET_ID.toString(), "PRESET");
    EXPECT_EQ(StateManager::PRESET_NAME_ID.toString(), "PRESET_NAME");
    EXPECT_EQ(StateManager::PRESET_MODIFIED_ID.toString(), "PRESET_MODIFIED");
}

TEST_F(StateManagerTest, AccessorsReachTheParametersByIndex)
{
    const float defaults[] = {0.0f, 0.0f, 100.0f, 0.0f};
    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(state.get_parameter_value(index), defaults[index]);
        auto* parameter = state.get_parameter(index);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), PARAMETER_NAMES[index]);
        EXPECT_EQ(parameter, processor.getParameters()[index]);
    }

    state.get_parameter(3)->setValueNotifyingHost(0.25f);
    EXPECT_EQ(state.get_parameter_value(3), 25.0f);
}

TEST_F(StateManagerTest, EveryParameterChangeRaisesBothFlags)
{
    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE(index);
        lower_flags();
        auto* parameter = state.get_parameter(index);
        parameter->setValueNotifyingHost(parameter->getValue() == 0.75f ? 0.25f : 0.75f);
        EXPECT_TRUE(state.repaint_pending.load());
        EXPECT_TRUE(state.preset_modified_pending.load());
    }
}

TEST_F(StateManagerTest, ParameterChangeFromAnotherThreadRaisesBothFlags)
{
    lower_flags();
    std::thread automation([this] { state.get_parameter(1)->setValueNotifyingHost(0.9f); });
    automation.join();

    EXPECT_TRUE(state.repaint_pending.load());
    EXPECT_TRUE(state.preset_modified_pending.load());
    EXPECT_FLOAT_EQ(state.get_parameter_value(1), 72.0f);
}

TEST_F(StateManagerTest, OnlyPropertyTreeChangesRaiseTheFlags)
{
    lower_flags();
    state.preset_tree.setProperty(StateManager::PRESET_MODIFIED_ID, true, nullptr);
    state.preset_tree.setProperty("OTHER", 3, nullptr);
    EXPECT_FALSE(state.repaint_pending.load());
    EXPECT_FALSE(state.preset_modified_pending.load());

    state.property_tree.setProperty("ANY", "x", nullptr);
    EXPECT_TRUE(state.repaint_pending.load());
    EXPECT_TRUE(state.preset_modified_pending.load());
}
} // namespace
