// The AES rounds on the processor's AES instructions: the fast twin of the table-driven rounds
// in aes.cpp, which calls these only when qx::platform::CpuHas(CPU_AES). They take the round
// keys of an AesContext as key bytes in order (EncKeyBytes, DecKeyBytes) and its round count.
#pragma once

#include "platform/kernel/nt_types.h"

void AesNiEncryptBlock(const UCHAR* roundKeys, ULONG rounds, const UCHAR input[16], UCHAR output[16]);
// `roundKeys`: the decryption round keys (the equivalent inverse cipher's).
void AesNiDecryptBlock(const UCHAR* roundKeys, ULONG rounds, const UCHAR input[16], UCHAR output[16]);
// AesCbcMacBlocks and AesCcmBlocks of aes.h.
void AesNiCbcMac(const UCHAR* roundKeys, ULONG rounds, UCHAR mac[16], const UCHAR* data, ULONG blocks);
void AesNiCcm(const UCHAR* roundKeys, ULONG rounds, UCHAR counter[16], UCHAR mac[16], UCHAR* data, ULONG blocks,
              bool encrypt);
