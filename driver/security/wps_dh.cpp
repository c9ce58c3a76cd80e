// Diffie-Hellman of the WPS registration protocol in the 1536-bit MODP group of RFC 3526
// (group 5, generator 2), on the multi-precision routines.
#include "driver/security/wps_crypto.h"

#include <cstring>

#include "driver/security/crypto/nn.h"

namespace {

// RFC 3526 section 2: p = 2^1536 - 2^1472 - 1 + 2^64 * (floor(2^1406 pi) + 741804).
constexpr UCHAR DH_PRIME[WPS_DH_PRIME_LEN] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2,
    0x21, 0x68, 0xC2, 0x34, 0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1,
    0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74, 0x02, 0x0B, 0xBE, 0xA6,
    0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D,
    0xF2, 0x5F, 0x14, 0x37, 0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45,
    0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6, 0xF4, 0x4C, 0x42, 0xE9,
    0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11,
    0x7C, 0x4B, 0x1F, 0xE6, 0x49, 0x28, 0x66, 0x51, 0xEC, 0xE4, 0x5B, 0x3D,
    0xC2, 0x00, 0x7C, 0xB8, 0xA1, 0x63, 0xBF, 0x05, 0x98, 0xDA, 0x48, 0x36,
    0x1C, 0x55, 0xD3, 0x9A, 0x69, 0x16, 0x3F, 0xA8, 0xFD, 0x24, 0xCF, 0x5F,
    0x83, 0x65, 0x5D, 0x23, 0xDC, 0xA3, 0xAD, 0x96, 0x1C, 0x62, 0xF3, 0x56,
    0x20, 0x85, 0x52, 0xBB, 0x9E, 0xD5, 0x29, 0x07, 0x70, 0x96, 0x96, 0x6D,
    0x67, 0x0C, 0x35, 0x4E, 0x4A, 0xBC, 0x98, 0x04, 0xF1, 0x74, 0x6C, 0x08,
    0xCA, 0x23, 0x73, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};
// Four big-endian bytes of value 2, decoded by the same routine as the prime.
constexpr UCHAR DH_GENERATOR[WPS_DH_GENERATOR_LEN] = {0x00, 0x00, 0x00, 0x02};

// output = base^x mod p as 192 big-endian bytes.
void DhModExp(const NnDigit* base, const UCHAR* privateValue, ULONG privateLength, UCHAR output[WPS_DH_VALUE_LEN]) {
    // Each number gets NN_MAX_DIGITS digits, whatever its real size. The base arrives already
    // decoded and below p: it is either the generator 2 or a peer value the caller has held to at
    // most p - 2.
    NnDigit prime[NN_MAX_DIGITS];
    NnDigit exponent[NN_MAX_DIGITS];
    NnDigit result[NN_MAX_DIGITS];
    NnDecode(prime, NN_MAX_DIGITS, DH_PRIME, WPS_DH_PRIME_LEN);
    NnDecode(exponent, NN_MAX_DIGITS, privateValue, privateLength);
    const ULONG primeDigits = NnDigits(prime, NN_MAX_DIGITS);
    // Counting the digits in use, rather than passing the array size, bounds the exponentiation by
    // the private value's real size; leading zero bytes in it add no work.
    const ULONG exponentDigits = NnDigits(exponent, NN_MAX_DIGITS);
    NnModExp(result, base, exponent, exponentDigits, prime, primeDigits);
    // The length is always the full 192 bytes, so a result that happens to be small keeps its
    // leading zeros and both sides hash the same byte string.
    NnEncode(output, WPS_DH_VALUE_LEN, result, primeDigits);
    // The exponent is the private value and the result may be the shared secret, so neither stays
    // on the stack. The prime is public and is left as it is.
    NnAssignZero(exponent, NN_MAX_DIGITS);
    NnAssignZero(result, NN_MAX_DIGITS);
}

// Common exit of both public functions: it clears all 192 bytes, so the output buffer must have
// its full size even for a call that fails.
BOOLEAN DhFail(UCHAR output[WPS_DH_VALUE_LEN], ULONG* outputLength) {
    std::memset(output, 0, WPS_DH_VALUE_LEN);
    *outputLength = 0;
    return FALSE;
}

BOOLEAN PrivateLengthFits(ULONG privateLength) { return privateLength >= 1 && privateLength <= WPS_DH_PRIME_LEN; }

}  // namespace

BOOLEAN WpsDhGeneratePublicKey(const UCHAR* privateValue, ULONG privateLength, UCHAR output[WPS_DH_VALUE_LEN],
                               ULONG* outputLength) {
    // Checked before any decoding, because the private value goes into a fixed-size digit array.
    if (!PrivateLengthFits(privateLength)) return DhFail(output, outputLength);
    NnDigit generator[NN_MAX_DIGITS];
    NnDecode(generator, NN_MAX_DIGITS, DH_GENERATOR, WPS_DH_GENERATOR_LEN);
    DhModExp(generator, privateValue, privateLength, output);
    *outputLength = WPS_DH_VALUE_LEN;
    return TRUE;
}

BOOLEAN WpsDhComputeSharedSecret(const UCHAR* privateValue, ULONG privateLength, const UCHAR* peerPublicValue,
                                 ULONG peerPublicLength, UCHAR output[WPS_DH_VALUE_LEN], ULONG* outputLength) {
    // Both lengths are settled first: the decoding below writes to fixed-size arrays, and an empty
    // value has no number to decode.
    if (!PrivateLengthFits(privateLength) || peerPublicLength < 1 || peerPublicLength > WPS_DH_PRIME_LEN)
        return DhFail(output, outputLength);

    // The peer's value must lie in 2 .. p - 2.
    NnDigit peer[NN_MAX_DIGITS];
    NnDigit prime[NN_MAX_DIGITS];
    NnDigit limit[NN_MAX_DIGITS];
    NnDigit two[NN_MAX_DIGITS];
    NnDecode(peer, NN_MAX_DIGITS, peerPublicValue, peerPublicLength);
    NnDecode(prime, NN_MAX_DIGITS, DH_PRIME, WPS_DH_PRIME_LEN);
    // The subtraction and comparisons below run over all NN_MAX_DIGITS digits, so every digit
    // above the lowest must be zero, not whatever the stack held.
    NnAssignZero(two, NN_MAX_DIGITS);
    two[0] = 2;
    // limit = p - 2, the largest value accepted. The prime ends in 0xFF, so only its lowest byte
    // changes, to 0xFD.
    NnSub(limit, prime, two, NN_MAX_DIGITS);
    // Both ends are included: 2 and p - 2 pass, 1 and p - 1 do not. With y = p - 1 the secret
    // could only be 1 for an even x or p - 1 for an odd one.
    if (NnCmp(peer, two, NN_MAX_DIGITS) < 0 || NnCmp(peer, limit, NN_MAX_DIGITS) > 0)
        return DhFail(output, outputLength);

    DhModExp(peer, privateValue, privateLength, output);
    *outputLength = WPS_DH_VALUE_LEN;
    return TRUE;
}
