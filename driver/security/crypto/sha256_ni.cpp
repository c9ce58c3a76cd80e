#include "driver/security/crypto/sha256_ni.h"

#include <utility>

#include "driver/security/crypto/sha256_constants.h"
#include "platform/kernel/cpu_features.h"

#if QX_X86_INSTRUCTIONS

namespace {

struct Sha256State {
    __m128i Abef;
    __m128i Cdgh;
    __m128i M[4];      // the schedule, four words each
};

// Group g of four rounds (g = 0 to 15): two double rounds on the words plus constants, and the
// schedule for the groups ahead (msg1 and msg2 of the words four groups on).
template <int kG>
QX_TARGET_SHA void Group(Sha256State* s) {
    __m128i words = _mm_add_epi32(s->M[kG & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA256_K + 4 * kG)));
    s->Cdgh = _mm_sha256rnds2_epu32(s->Cdgh, s->Abef, words);
    if constexpr (kG >= 3 && kG <= 14) {
        const __m128i shifted = _mm_alignr_epi8(s->M[kG & 3], s->M[(kG - 1) & 3], 4);
        s->M[(kG + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(s->M[(kG + 1) & 3], shifted), s->M[kG & 3]);
    }
    words = _mm_shuffle_epi32(words, 0x0E);
    s->Abef = _mm_sha256rnds2_epu32(s->Abef, s->Cdgh, words);
    if constexpr (kG >= 1 && kG <= 12) s->M[(kG - 1) & 3] = _mm_sha256msg1_epu32(s->M[(kG - 1) & 3], s->M[kG & 3]);
}

template <int... kG>
QX_TARGET_SHA void AllGroups(Sha256State* s, std::integer_sequence<int, kG...>) {
    (Group<kG>(s), ...);
}

}  // namespace

QX_TARGET_SHA void Sha256NiBlocks(ULONG h[8], const UCHAR* data, ULONG blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
    // H0-H7 to the instructions' ABEF and CDGH.
    const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (ULONG b = 0; b < blocks; ++b, data += 64) {
        Sha256State s;
        s.Abef = abef;
        s.Cdgh = cdgh;
        for (int i = 0; i < 4; ++i)
            s.M[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        AllGroups(&s, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(s.Abef, abef);
        cdgh = _mm_add_epi32(s.Cdgh, cdgh);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else  // no SHA instructions on this architecture: CpuHas(CPU_SHA) is false and this is never called

void Sha256NiBlocks(ULONG*, const UCHAR*, ULONG) {}

#endif
