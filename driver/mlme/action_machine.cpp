#include "driver/mlme/action_machine.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/data/ba/ba_action.h"
#include "driver/include/ieee80211.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/link/ht_action.h"

namespace {

// One state (0); installed in this order. Received categories keep their number as message
// id; the categories listed with DropAction are known and ignored.
const StateMachineRow ACTION_TABLE[] = {
    {0, ACTION_MSG_SPECTRUM, PeerSpectrumAction},
    {0, CATEGORY_QOS, DropAction},
    {0, ACTION_MSG_BLOCK_ACK, PeerBAAction},
    {0, ACTION_MSG_PUBLIC, PeerPublicAction},
    {0, CATEGORY_RADIO_MEASUREMENT, DropAction},
    {0, ACTION_MSG_HT, PeerHTAction},
    {0, ACTION_MSG_VHT, PeerVHTAction},
    {0, ACTION_MSG_MLME_ADDBA_REQ, MlmeADDBAAction},
    {0, ACTION_MSG_MLME_DELBA_REQ, MlmeDELBAAction},
    {0, CATEGORY_WNM, MlmeDELBAAction},   // no internal sender: such frames fail the request check
    {0, CATEGORY_UNPROTECTED_WNM, DropAction},
    {0, ACTION_MSG_MLME_VHT_OPMODE_NOTIFY, MlmeVhtOperatingModeNotificationAction},
    {0, ACTION_MSG_MLME_NOP, MlmeNoAction},
};

}  // namespace

void ActionStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, ACTION_DIMS.NrState, ACTION_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetActions(sm, ACTION_TABLE);
}
