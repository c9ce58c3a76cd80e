// Multi-precision natural numbers for the WPS Diffie-Hellman exchange: arrays of 32-bit digits,
// least significant digit first. Byte strings are big-endian. Every number here fits in
// NN_MAX_DIGITS digits (1568 bits, room for the 1536-bit prime); a product has twice as many.
// Results are written through the first argument and may alias the inputs unless noted.
// Every routine clears its temporary numbers before it returns.
#pragma once

#include "platform/kernel/nt_types.h"

using NnDigit = ULONG;

constexpr ULONG NN_DIGIT_BITS = 32;
constexpr ULONG NN_DIGIT_LEN = 4;                 // bytes of a digit
constexpr NnDigit NN_MAX_DIGIT = 0xFFFFFFFF;
constexpr ULONG NN_MAX_DIGITS = 49;

// ---- Bytes ----
// Big-endian bytes to a number of `digits` digits: digits beyond the bytes are 0, leading bytes
// beyond the digits are ignored.
void NnDecode(NnDigit* a, ULONG digits, const UCHAR* b, ULONG length);
// A number of `digits` digits to `length` big-endian bytes: leading bytes beyond the digits are
// 0, digits beyond the bytes are dropped.
void NnEncode(UCHAR* a, ULONG length, const NnDigit* b, ULONG digits);

// ---- Arithmetic (n digits) ----
void NnAssign(NnDigit* a, const NnDigit* b, ULONG n);
// a = 0; the stores are not optimised away, so it also wipes secrets.
void NnAssignZero(NnDigit* a, ULONG n);
// a = b - c; returns the borrow (0 or 1).
NnDigit NnSub(NnDigit* a, const NnDigit* b, const NnDigit* c, ULONG n);
// a = b x c, a of 2n digits; n at most NN_MAX_DIGITS.
void NnMult(NnDigit* a, const NnDigit* b, const NnDigit* c, ULONG n);
// a = b shifted left (right) by `bits`, which must be below NN_DIGIT_BITS (larger counts copy b
// and return 0). Returns the bits shifted out, as a number below 2^bits.
NnDigit NnLShift(NnDigit* a, const NnDigit* b, ULONG bits, ULONG n);
NnDigit NnRShift(NnDigit* a, const NnDigit* b, ULONG bits, ULONG n);
// 1, 0 or -1 as a is greater than, equal to or less than b.
int NnCmp(const NnDigit* a, const NnDigit* b, ULONG n);
// a = b + digit x c; returns the carry digit.
NnDigit NnAddDigitMult(NnDigit* a, const NnDigit* b, NnDigit digit, const NnDigit* c, ULONG n);
// a = b - digit x c; returns the borrow digit.
NnDigit NnSubDigitMult(NnDigit* a, const NnDigit* b, NnDigit digit, const NnDigit* c, ULONG n);
// The number of significant digits (0 for zero).
ULONG NnDigits(const NnDigit* a, ULONG n);
// The number of significant bits of one digit (0 for zero).
ULONG NnDigitBits(NnDigit digit);
// The 64-bit product of two digits, low digit first.
void NnDigitMult(NnDigit a[2], NnDigit b, NnDigit c);

// ---- Division ----
// The one-digit quotient of b (two digits, low first) by c. c must be normalised (top bit set)
// and b[1] below c, so that the quotient fits in a digit.
void NnDigitDiv(NnDigit* a, const NnDigit b[2], NnDigit c);
// a = c div d (cDigits digits), b = c mod d (dDigits digits). cDigits at most 2 x NN_MAX_DIGITS,
// dDigits at most NN_MAX_DIGITS; a and b must be distinct (either may alias c or d). A zero
// divisor gives a = 0 and b = 0.
void NnDiv(NnDigit* a, NnDigit* b, const NnDigit* c, ULONG cDigits, const NnDigit* d, ULONG dDigits);
// a = b mod c (cDigits digits); the same bounds as NnDiv.
void NnMod(NnDigit* a, const NnDigit* b, ULONG bDigits, const NnDigit* c, ULONG cDigits);

// ---- Modular exponentiation ----
// a = b x c mod d, all of n digits (at most NN_MAX_DIGITS).
void NnModMult(NnDigit* a, const NnDigit* b, const NnDigit* c, const NnDigit* d, ULONG n);
// a = b^c mod d; a and b have dDigits digits (at most NN_MAX_DIGITS), c has cDigits.
void NnModExp(NnDigit* a, const NnDigit* b, const NnDigit* c, ULONG cDigits, const NnDigit* d, ULONG dDigits);
