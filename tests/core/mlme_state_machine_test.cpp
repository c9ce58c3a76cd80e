// The state-machine engine: table initialisation, installing actions inside and outside the
// table, the column of a machine with a message base, and dispatch that never reads outside
// the table.
#include <gtest/gtest.h>

#include "tests/support/mlme_support.h"

using namespace mlme_test;

namespace {

void OtherAction(QXMPAdapter* pAd, MlmeQueueElem* elem) { RecordAction(pAd, elem); }
void GuardAction(QXMPAdapter*, MlmeQueueElem*) {}

}  // namespace

TEST(MlmeStateMachine, InitFillsEveryEntryWithTheDefault) {
    StateMachine sm{};
    StateMachineFunc table[4 * 11];
    std::fill(std::begin(table), std::end(table), OtherAction);
    StateMachineInit(&sm, table, 4, 11, DropAction, 2, 0);
    for (StateMachineFunc f : table) EXPECT_EQ(&DropAction, f);
    EXPECT_EQ(2u, sm.CurrState.Read());
    EXPECT_EQ(4u, sm.NrState);
    EXPECT_EQ(11u, sm.NrMsg);
    EXPECT_EQ(0u, sm.Base);
}

// Where StateMachineSetAction puts an action: the index (state x NrMsg + message - Base), or
// nowhere for a pair outside the table. Machines of 4 x 11 (Base 0) and 2 x 5 (Base 34).
TEST(MlmeStateMachine, SetActionInsideAndOutsideTheTable) {
    struct Case {
        ULONG nrState, nrMsg, base, state, msg;
        int index;  // -1: nothing changes
    };
    const Case cases[] = {
        {4, 11, 0, 0, 0, 0},     {4, 11, 0, 3, 10, 43},   {4, 11, 0, 1, 2, 13},
        {4, 11, 0, 4, 0, -1},    {4, 11, 0, 0, 11, -1},   {4, 11, 0, 0xFFFFFFFF, 0, -1},
        {2, 5, 34, 0, 34, 0},    {2, 5, 34, 1, 38, 9},    {2, 5, 34, 1, 36, 7},
        {2, 5, 34, 0, 33, -1},   {2, 5, 34, 0, 39, -1},   {2, 5, 34, 2, 34, -1},
        {2, 5, 34, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nrState << "x" << c.nrMsg << " base " << c.base << " (" << c.state
                                        << ", " << c.msg << ")");
        StateMachine sm{};
        std::vector<StateMachineFunc> table(c.nrState * c.nrMsg + 4, OtherAction);  // guard entries after it
        StateMachineInit(&sm, table.data(), c.nrState, c.nrMsg, DropAction, 0, c.base);
        StateMachineSetAction(&sm, c.state, c.msg, OtherAction);
        for (size_t i = 0; i < c.nrState * c.nrMsg; ++i)
            EXPECT_EQ(static_cast<int>(i) == c.index ? &OtherAction : &DropAction, table[i]) << i;
        for (size_t i = c.nrState * c.nrMsg; i < table.size(); ++i) EXPECT_EQ(&OtherAction, table[i]);
    }
}

// A table of rows installs each row where StateMachineSetAction would, in order (a later row
// for the same pair wins), and a row outside the table changes nothing. A 3 x 4 machine, Base 34.
TEST(MlmeStateMachine, SetActionsInstallsEveryRowInOrder) {
    const StateMachineRow rows[] = {
        {0, 34, OtherAction},   // index 0
        {2, 37, RecordAction},  // index 11
        {1, 35, RecordAction},  // index 5, replaced by the next row
        {1, 35, OtherAction},
        {3, 34, RecordAction},  // state outside the table
        {0, 33, RecordAction},  // message below Base
    };
    StateMachine sm{};
    StateMachineFunc table[3 * 4 + 2];
    std::fill(std::begin(table), std::end(table), GuardAction);  // the last two guard the end
    StateMachineInit(&sm, table, 3, 4, DropAction, 0, 34);
    StateMachineSetActions(&sm, rows);
    for (size_t i = 0; i < 3 * 4; ++i) {
        const StateMachineFunc expected = i == 0 || i == 5 ? &OtherAction : i == 11 ? &RecordAction : &DropAction;
        EXPECT_EQ(expected, table[i]) << i;
    }
    EXPECT_EQ(&GuardAction, table[12]);
    EXPECT_EQ(&GuardAction, table[13]);
}

// Dispatch: which action runs for (CurrState, MsgType), and that a pair outside the table or a
// zero record does nothing.
TEST(MlmeStateMachine, PerformActionSelectsRowAndColumnAndDropsTheRest) {
    struct Case {
        const char* what;
        ULONG base, currState, msgType;
        bool recorded;
    };
    const Case cases[] = {
        {"set pair", 34, 1, 36, true},
        {"first column of the row", 34, 0, 34, true},
        {"pair not set: default", 34, 1, 34, false},
        {"message below the base", 34, 1, 2, false},
        {"message past the table", 34, 1, 39, false},
        {"state past the table", 34, 2, 36, false},
        {"restart id", 34, 1, MLME_RESTART_MSG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MlmeAdapter a;
        StateMachine& sm = a.Record(MACHINE_WSC);
        StateMachineFunc table[2 * 5];
        StateMachineInit(&sm, table, 2, 5, DropAction, 0, c.base);
        StateMachineSetAction(&sm, 1, 36, RecordAction);
        StateMachineSetAction(&sm, 0, 34, RecordAction);
        sm.CurrState.Write(c.currState);
        MlmeQueueElem elem{};
        elem.Machine = MACHINE_WSC;
        elem.MsgType = c.msgType;
        StateMachinePerformAction(a.pAd(), &sm, &elem);
        EXPECT_EQ(c.recorded ? 1u : 0u, Log().Snapshot().size());
        EXPECT_EQ(c.currState, sm.CurrState.Read());  // the engine never changes the state
    }
}

TEST(MlmeStateMachine, ZeroRecordDropsEveryMessage) {
    MlmeAdapter a;
    for (ULONG msg : {0u, 1u, 100u, MLME_RESTART_MSG}) {
        MlmeQueueElem elem{};
        elem.Machine = MACHINE_ASSOC;
        elem.MsgType = msg;
        StateMachinePerformAction(a.pAd(), &a.Record(MACHINE_ASSOC), &elem);
    }
    // Through the handler as well: every machine left zero by start-up.
    for (ULONG id = 1; id < MLME_MACHINE_RECORDS; ++id) ASSERT_TRUE(a.Enqueue(id, 0));
    MlmeHandler(a.pAd());
    EXPECT_EQ(0u, a.Queued());
    EXPECT_TRUE(Log().Snapshot().empty());
}

namespace {

MlmeAdapter* gMachineAdapter = nullptr;

// State 0, message 0: moves to state 1 and queues message 1 to its own machine.
void AdvanceAndRequeue(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    RecordAction(pAd, elem);
    gMachineAdapter->Record(MACHINE_ASSOC).CurrState.Write(1);
    EXPECT_TRUE(gMachineAdapter->Enqueue(MACHINE_ASSOC, 1));
}

}  // namespace

// A message is looked up in the row the state holds when it is dispatched.
TEST(MlmeStateMachine, MessageQueuedByAnActionIsHandledInTheNewState) {
    MlmeAdapter a;
    gMachineAdapter = &a;
    StateMachineFunc table[4 * 11];
    StateMachine& sm = a.Record(MACHINE_ASSOC);
    StateMachineInit(&sm, table, 4, 11, DropAction, 0, 0);
    StateMachineSetAction(&sm, 0, 0, AdvanceAndRequeue);
    StateMachineSetAction(&sm, 1, 1, RecordAction);  // (0, 1) stays DropAction
    ASSERT_TRUE(a.Enqueue(MACHINE_ASSOC, 0));
    MlmeHandler(a.pAd());
    const auto calls = Log().Snapshot();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0u, calls[0].State);
    EXPECT_EQ(1u, calls[1].MsgType);
    EXPECT_EQ(1u, calls[1].State);
    gMachineAdapter = nullptr;
}
