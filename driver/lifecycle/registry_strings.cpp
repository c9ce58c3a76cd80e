// The driver's encoded form of registry strings, and the hexadecimal conversions of key and
// address strings.
#include <cstring>

#include "driver/lifecycle/registry_params.h"

UCHAR QXMPHexCharToValue(UCHAR character) {
    if (character >= '0' && character <= '9') return static_cast<UCHAR>(character - '0');
    if (character >= 'A' && character <= 'F') return static_cast<UCHAR>(character - 'A' + 10);
    if (character >= 'a' && character <= 'f') return static_cast<UCHAR>(character - 'a' + 10);
    return 255;
}

void QXMPHexStringToBytes(const UCHAR* text, UCHAR* bytes, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        const ULONG high = QXMPHexCharToValue(text[2 * i]);
        const ULONG low = QXMPHexCharToValue(text[2 * i + 1]);
        bytes[i] = static_cast<UCHAR>((high * 16 + low) & 0xFF);
    }
}

namespace {

// The key byte is written by the third and the third-from-last characters, the check byte by
// the last two.
UCHAR EncodedKeyByte(const UCHAR* text, ULONG length) {
    const UCHAR pair[2] = {text[2], text[length - 3]};
    UCHAR key = 0;
    QXMPHexStringToBytes(pair, &key, 1);
    return key;
}

bool IsEncoded(const UCHAR* text, ULONG length, ULONG key) {
    if (length < 7 || (length & 1) != 0) return false;
    if (text[0] != static_cast<UCHAR>(REG_ENCODED_MARKER[0]) || text[1] != static_cast<UCHAR>(REG_ENCODED_MARKER[1]))
        return false;
    UCHAR check = 0;
    QXMPHexStringToBytes(text + length - 2, &check, 1);
    return static_cast<ULONG>(EncodedKeyByte(text, length)) + check == RegEncodedCheckValue(key);
}

}  // namespace

BOOLEAN QXMPIsEncodedRegString(const UCHAR* text, ULONG key) {
    return IsEncoded(text, static_cast<ULONG>(std::strlen(reinterpret_cast<const char*>(text))), key) ? TRUE
                                                                                                     : FALSE;
}

ULONG QXMPDecodeRegString(const UCHAR* source, UCHAR* destination, ULONG length, ULONG key) {
    if (!IsEncoded(source, length, key)) {
        std::memmove(destination, source, length);
        destination[length] = 0;
        return length;
    }
    // Pair i sits at characters 3 + 2i and 4 + 2i (0-based), always ahead of byte i of the
    // result, so decoding in place reads nothing it has already written.
    const UCHAR keyByte = EncodedKeyByte(source, length);
    const ULONG count = (length - 6) / 2;
    const UCHAR step = RegEncodedStep(key);
    for (ULONG i = 0; i < count; ++i) {
        UCHAR value = 0;
        QXMPHexStringToBytes(source + 3 + 2 * i, &value, 1);
        const UCHAR mask = static_cast<UCHAR>((keyByte + step * (i + 1)) & 0xFF);
        destination[i] = static_cast<UCHAR>(value ^ mask);
    }
    destination[count] = 0;
    return count;
}
