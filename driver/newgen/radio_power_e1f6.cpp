/*
 * Sends power and register-load commands to the MCU of E1F6-class chips, then waits a fixed time,
 * whether or not the command was accepted.
 */
#include "driver/newgen/radio_power_e1f6.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/usb/mcu.h"

void SetRadioOnOffE1F6(QXMPAdapter* pAd, UCHAR on) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    // Only the value 1 switches the radio on; every other value switches it off.
    const ULONG payload = on == 1 ? MCU_POWER_RADIO_ON : MCU_POWER_RADIO_OFF;
    TxPktCmd(pAd, MCU_CMD_POWER, MCU_TAG_NONE, &payload, sizeof(payload), 0);
    QXMPusecDelay(E1F6_RADIO_SWITCH_WAIT_US);
}

void LoadCROperationE1F6(QXMPAdapter* pAd, UCHAR selector) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const ULONG payload = selector;
    TxPktCmd(pAd, MCU_CMD_LOAD_CR, MCU_TAG_NONE, &payload, sizeof(payload), 0);
    QXMPusecDelay(E1F6_LOAD_CR_WAIT_US);
}
