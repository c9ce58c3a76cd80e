// SMS4 (standardised as SM4, GB/T 32907): 128-bit key and block, 32 rounds, encryption only
// (WPI runs it in output-feedback and CBC-MAC modes). Tables are constants: any thread, any IRQL.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG SMS4_KEY_LEN = 16;
constexpr ULONG SMS4_BLOCK_LEN = 16;
constexpr ULONG SMS4_ROUNDS = 32;

// The 32 round keys of a 16-byte key.
void Sms4KeyExpansion(const UCHAR key[SMS4_KEY_LEN], ULONG roundKeys[SMS4_ROUNDS]);
// One block; output may equal input.
void Sms4EncryptBlock(const UCHAR input[SMS4_BLOCK_LEN], UCHAR output[SMS4_BLOCK_LEN],
                      const ULONG roundKeys[SMS4_ROUNDS]);
