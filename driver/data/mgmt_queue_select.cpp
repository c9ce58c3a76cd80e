// Queue selection of management and Null frames per chip family.
#include "driver/data/mgmt_queue_select.h"

#include "driver/data/tx_build.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"

// Every used entry names the EDCA queue the data frames use too.
const UCHAR MgmtQueueSelect[MGMT_QUEUE_SELECT_ENTRIES] = {TX_QUEUE_SELECT_DATA, TX_QUEUE_SELECT_DATA,
                                                          TX_QUEUE_SELECT_DATA, TX_QUEUE_SELECT_DATA,
                                                          TX_QUEUE_SELECT_DATA};

UCHAR MgmtQueueSelectOf(const QXMPAdapter* pAd) {
    return MgmtQueueSelect[IS_E1XX_CHIP(pAd) ? MGMT_QUEUE_SELECT_E1XX : MGMT_QUEUE_SELECT_LEGACY];
}
