#include "StateManager.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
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

// The undo manager drops old actions only when a transaction begins. With no editor open to begin
// them, automation would grow one transaction for the whole session.
class ClosedEditorUndo : public StateManagerTest
{
protected:
    // Interleaved changes of two parameters, as the parameter tree records automation; interleaving
    // keeps the manager from folding consecutive changes of one property into one action.
    void record_changes(int count)
    {
        auto azimuth = state.apvts->state.getChildWithProperty("id", "AZIMUTH");
        auto elevation = state.apvts->state.getChildWithProperty("id", "ELEVATION");
        ASSERT_TRUE(azimuth.isValid() && elevation.isValid());
        for (int i = 0; i < count; ++i)
        {
            azimuth.setProperty("value", (float)(i % 360 - 180), &state.undo_manager);
            elevation.setProperty("value", (float)(i % 180 - 90), &state.undo_manager);
        }
    }

    // Pumps the message loop until the predicate holds, with a hang guard.
    static bool pump_until(const std::function<bool()>& predicate)
    {
        for (int waited_ms = 0; waited_ms < 60000; waited_ms += 50)
        {
            if (predicate())
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        }
        return predicate();
    }

    // Pumps the message loop until the current transaction has been closed.
    bool pump_until_transaction_begins()
    {
        return pump_until([this] { return state.undo_manager.getNumActionsInCurrentTransaction() == 0; });
    }

    // Pumps the message loop until a timer with the processor's period, started now, has ticked twice.
    static bool pump_until_ticked_twice()
    {
        struct Ticks : juce::Timer
        {
            int count = 0;
            void timerCallback() override { ++count; }
        } ticks;
        ticks.startTimer(UndoTransactionTimer::INTERVAL_MS);
        const bool ticked = pump_until([&ticks] { return ticks.count >= 2; });
        ticks.stopTimer();
        return ticked;
    }
};

// Each stretch of changes lands in a transaction of its own, so the manager's limits (30000 units, at
// least 30 transactions) hold: without the timer all of them would form one transaction that is
// never dropped.
TEST_F(ClosedEditorUndo, ChangesAreSplitIntoTransactionsWhileNoEditorIsOpen)
{
    ASSERT_FALSE(processor.editor_open.load());
    ASSERT_TRUE(pump_until_transaction_begins());
    const int before = state.undo_manager.getUndoDescriptions().size();

    for (int round = 0; round < 3; ++round)
    {
        record_changes(1000);
        ASSERT_GT(state.undo_manager.getNumActionsInCurrentTransaction(), 0);
        ASSERT_TRUE(pump_until_transaction_begins()) << "round " << round;
    }

    EXPECT_EQ(state.undo_manager.getUndoDescriptions().size(), before + 3);
    EXPECT_TRUE(state.undo_manager.canUndo());
}

TEST_F(ClosedEditorUndo, AnOpenEditorKeepsTheTransactionsToItself)
{
    processor.editor_open = true;
    record_changes(10);
    const int actions = state.undo_manager.getNumActionsInCurrentTransaction();
    ASSERT_GT(actions, 0);

    // While the editor is open only its own timer begins transactions. The processor's timer must have
    // come due meanwhile, however slowly this machine runs: the framework runs timers of one period in
    // the order they came due, and the processor's started before this one, so by this one's second
    // tick the processor's has ticked at least once since the editor opened.
    ASSERT_TRUE(pump_until_ticked_twice());
    EXPECT_EQ(state.undo_manager.getNumActionsInCurrentTransaction(), actions);
    processor.editor_open = false;
}
