#include "driver/mlme/action_machine.h"

#include "driver/include/ieee80211.h"
#include "driver/mlme/ba_action.h"
#include "driver/mlme/mlme_machines.h"
#include "driver/mlme/mlme_messages.h"
#include "driver/pending/mlme.h"

namespace {

struct ActionRow {
    ULONG Msg;
    StateMachineFunc Action;
};

// Installed in this order. Received categories keep their number as message id; the
// categories listed with DropAction are known and ignored.
const ActionRow ACTION_TABLE[] = {
    {ACTION_MSG_SPECTRUM, PeerSpectrumAction},
    {CATEGORY_QOS, DropAction},
    {ACTION_MSG_BLOCK_ACK, PeerBAAction},
    {ACTION_MSG_PUBLIC, PeerPublicAction},
    {CATEGORY_RADIO_MEASUREMENT, DropAction},
    {ACTION_MSG_HT, PeerHTAction},
    {ACTION_MSG_VHT, PeerVHTAction},
    {ACTION_MSG_MLME_ADDBA_REQ, MlmeADDBAAction},
    {ACTION_MSG_MLME_DELBA_REQ, MlmeDELBAAction},
    {CATEGORY_WNM, MlmeDELBAAction},   // no internal sender: such frames fail the request check
    {CATEGORY_UNPROTECTED_WNM, DropAction},
    {ACTION_MSG_MLME_VHT_OPMODE_NOTIFY, MlmeVhtOperatingModeNotificationAction},
    {ACTION_MSG_MLME_NOP, MlmeNoAction},
};

}  // namespace

void ActionStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, ACTION_DIMS.NrState, ACTION_DIMS.NrMsg, DropAction, 0, 0);
    for (const ActionRow& row : ACTION_TABLE) StateMachineSetAction(sm, 0, row.Msg, row.Action);
}
