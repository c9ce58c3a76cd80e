// E1A4 measurement registers: the TSSI detector and temperature sensor read through the
// baseband (BBP 47 starts a measurement and selects a report, BBP 49 holds the report), and
// the RF registers that set the detector's gain and the low-temperature RF setting.
#pragma once

#include <cstdint>

constexpr uint8_t BBP_R1_TX_POWER_CTRL = 1;       // bits 0-1: 0, -6 dB (1), -12 dB (2), +6 dB (3)
constexpr uint8_t BBP_R21_RESET = 21;             // bit 1 (sensor), bit 0 (detector calibration)
constexpr uint8_t BBP_R22_TEST_TONE = 22;         // 0x40: DC measurement
constexpr uint8_t BBP_R23_DETECTOR_GAIN = 23;     // calibration: 8 low gain, 2 high gain
constexpr uint8_t BBP_R47_MEASURE = 47;
constexpr uint8_t BBP_R47_KEEP = 0x80;
constexpr uint8_t BBP_R47_BUSY = 0x10;            // write: start; read: measurement pending
constexpr uint8_t BBP_R47_MODE_MASK = 0x60;       // bits 5-6
constexpr uint8_t BBP_R47_MODE_TSSI = 0x40;
constexpr uint8_t BBP_R47_SELECTOR_MASK = 0x07;
constexpr uint8_t BBP_R49_REPORT = 49;
constexpr uint8_t BBP_R58_DETECTOR = 58;
constexpr uint8_t BBP_R241_CALIBRATION = 241;
constexpr uint8_t BBP_R244_CAL_TONE = 244;        // 0x31: detector gain measurement

// Report selectors of BBP 47 bits 0-2.
constexpr uint8_t MEASURE_REPORT_TSSI = 0;
constexpr uint8_t MEASURE_REPORT_FRAME = 1;       // bits 0-1 type, bits 4-7 rate code
constexpr uint8_t MEASURE_REPORT_MCS = 2;         // bits 0-6
constexpr uint8_t MEASURE_REPORT_TEMPERATURE = 4;

constexpr uint8_t RF_BANK_E1A4_RX = 4;
constexpr uint8_t RF_R4_LOW_TEMPERATURE = 4;      // bank 4: 6 while the low-temperature setting is on
constexpr uint8_t RF_R10_LOW_TEMPERATURE = 10;    // bank 4: bits 4-5, 01 normal, 00 cold
constexpr uint8_t RF_R39_DETECTOR_PATH = 39;      // bank 4
constexpr uint8_t RF_BANK_E1A4_TX = 5;
constexpr uint8_t RF_R3_DETECTOR_GAIN = 3;        // bank 5 bits 0-4: 0x08 low, 0x11 high gain
constexpr uint8_t DETECTOR_GAIN_MASK = 0x1F;
constexpr uint8_t DETECTOR_GAIN_LOW = 0x08;
constexpr uint8_t DETECTOR_GAIN_HIGH = 0x11;

constexpr uint16_t MAC_REG_RF_TEST_CTRL = 0x0504; // measurement set-up around the sensor reads
constexpr uint16_t MAC_REG_RF_TEST_MODE = 0x050C;
