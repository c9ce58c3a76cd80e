// What the configuration memory (EEPROM or eFuse) provides the chip set-up: addresses come
// to the chip settings, everything else lands here once per initialisation and stays.
// Blank bytes (0xFF) select defaults where the reader says so; fields a chip's layout does
// not have keep their previous value (zero in a new adapter).
#pragma once

#include "driver/include/chip_power_tables.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG BBP_INIT_WORDS = 8;
constexpr ULONG CHANNEL_MASK_WORDS = 3;
constexpr ULONG TSSI_BOUNDS = 5;               // [0] = reference, [1]-[4] the steps away from it
constexpr ULONG LED_CONFIG_WORDS = 3;
constexpr ULONG IQ_COMP_BANDS = 4;
constexpr ULONG IQ_COMP_BYTES = 4;
constexpr ULONG RSSI_LNA_COPY_LNA_GAIN = 5;     // RssiLnaCopy: the four LNA gains as read start here
constexpr UCHAR LNA_GROUP_END_LOW_DEFAULT = 64;
constexpr UCHAR LNA_GROUP_END_MID_DEFAULT = 128;
// The configuration utility's channel data: the three channel masks (ChannelMasks).
constexpr ULONG CHANNEL_EEPROM_WORDS_LEN = 6;

// TSSI bounds of one band.
struct TssiBoundSet {
    UCHAR AutoCompEnable;
    UCHAR Reference;
    UCHAR PlusBound[TSSI_BOUNDS];
    UCHAR MinusBound[TSSI_BOUNDS];
    UCHAR Step;
    UCHAR CurrentComp;
};

// Fields of the antenna word (NIC configuration word 0 after defaults and overrides).
constexpr USHORT ANTENNA_RX_PATH_MASK = 0x000F;
constexpr USHORT ANTENNA_TX_PATH_SHIFT = 4;
constexpr USHORT ANTENNA_TX_PATH_MASK = 0x00F0;
constexpr USHORT ANTENNA_RF_IC_SHIFT = 8;
constexpr USHORT ANTENNA_RF_IC_MASK = 0x0F00;
constexpr USHORT ANTENNA_BOARD_OPTION_SHIFT = 12;   // bits 12-13: board option (D4 family RF set-up and channel rules)
constexpr USHORT ANTENNA_BOARD_OPTION_MASK = 0x3000;
// Transmit and receive path counts of an antenna word.
constexpr ULONG AntennaTxPaths(USHORT antennaWord) { return (antennaWord & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT; }
constexpr ULONG AntennaRxPaths(USHORT antennaWord) { return antennaWord & ANTENNA_RX_PATH_MASK; }
// RF IC code of boards without HT: no aggregation, wireless modes limited to 11b/g.
constexpr UCHAR RF_IC_NO_HT = 6;

struct ChipEepromSettings {
    ULONG EepromVersion;     // low byte of word 0x02 (0xFF as 0) x 256 + high byte
    UCHAR EfuseModeFlag;     // 1: configuration reads go to the eFuse (set by the ASIC set-up)
    USHORT NicConfig0;       // words 0x34, 0x36 as read
    USHORT NicConfig1;
    USHORT NicConfig1Clean;  // NicConfig1 with blank bytes cleared; every NIC configuration bit test reads it
    USHORT CountryWord;      // low byte 5 GHz region, high byte 2.4 GHz region
    USHORT BbpInitWords[BBP_INIT_WORDS];  // register << 8 | value
    USHORT ChannelMasks[CHANNEL_MASK_WORDS];
    ChannelPowerEntry ChannelList[CHANNEL_POWER_LIST_SIZE];
    USHORT AntennaWord;      // ANTENNA_* fields, bits 12-15 kept from the word
    UCHAR RfIcType;          // bits 8-11 of the antenna word
    USHORT NicConfig2;       // bits 0-3 receive streams, 4-7 transmit streams
    ULONG FreqOffset;        // chips outside the E1F6 class
    TssiBoundSet Tssi24G;
    TssiBoundSet Tssi5G;
    UCHAR RssiOffset24G[3];  // paths 0-2
    UCHAR RssiOffset5G[3];
    UCHAR LnaGain[4];        // 2.4 GHz, channels up to 64, 65-128, above 128
    UCHAR RfR16Bits2G;       // C8D3: bits 0-2 of RF R16 per band
    UCHAR RfR16Bits5G;
    UCHAR RssiLnaCopy[9];    // 2.4 GHz offsets 0-1, 5 GHz offsets 0-2, LNA gains 0-3, as read
    UCHAR LnaGainGroupEnd[2];  // E1B3, E1D9: last channel of the 5 GHz low and mid LNA groups
    UCHAR RfGain24G;         // 3-bit RF gain fields
    UCHAR RfGain5G;
    UCHAR LedMode;           // bits 0-6 mode, bit 7 flag; 0xFF: blank, completed by the ASIC set-up
    USHORT LedConfig[LED_CONFIG_WORDS];
    USHORT EepromTxPowerWord;
    UCHAR EepromPowerDelta[3];
    UCHAR EfuseBoardId;      // low byte of eFuse word 0x2FE (0x27 marks a board without ad hoc HT)
    UCHAR C8F1BoardSignature;
    UCHAR C8F1PowerNibbles[6];
    UCHAR EepromTempRef;     // E1B3, E1D9, E1A4: temperature reference (signed)
    UCHAR Jx4xBbParam[2];
    UCHAR Jx4xAntMode;       // E1B3, E1D9: 1 or 2
    USHORT E1xxPaConfig;     // power-amplifier configuration of the E1xx chips (2 bits)
    UCHAR E1F6ThermalEnable;
    UCHAR E1F6ThermalHigh;
    UCHAR E1F6ThermalLow;
    UCHAR IqCompBytes[IQ_COMP_BANDS][IQ_COMP_BYTES];  // D6BC: values of indirect BBP 0x2C, 0x2D, 0x4A, 0x4B
    USHORT IqCompEnableWord;

    // Transmit power read with the channel list.
    ULONG TxPwrPerRate[TX_PWR_PER_RATE_GROUPS][TX_PWR_PER_RATE_WORDS];
    ULONG TxPwrPerRateExt[TX_PWR_EXT_GROUPS][TX_PWR_EXT_REGS];
    CHAR BasePowerE1A4;

    // Regulatory power limits chosen from the limit mode and the country regions.
    PowerLimitRefs Limits;
    PowerLimitCopies LimitCopies;

    ULONG EdccaHighThreshold;
    ULONG EdccaLowThreshold;
};

// Configuration the EEPROM read consults or derives for the rest of the driver.
struct EepromConfig {
    ULONG AntennaTx2Rx3;         // 1: two transmit and three receive paths; cleared otherwise
    ULONG C8F1PowerCompOption;   // 1: read the six C8F1 power-compensation values
    UCHAR WirelessModeSaved;     // the wireless mode after the band check
    UCHAR RxPathCount;
    UCHAR PathWord;              // receive paths + 16 x transmit paths
    CHAR RssiToDbmOffset;        // of the receive path
};
