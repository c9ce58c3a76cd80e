#include "driver/security/crypto/sha1_ni.h"

#include <utility>

#include "platform/kernel/cpu_features.h"

#if QX_X86_INSTRUCTIONS

namespace {

struct Sha1State {
    __m128i Abcd;
    __m128i E[2];      // the E values of alternate groups
    __m128i M[4];      // the schedule, four words each
};

// Group g of four steps (g = 0 to 19): the next E folded into the message words, four rounds,
// and the schedule for the groups ahead (msg1, XOR and msg2 of the words four groups on).
template <int kG>
QX_TARGET_SHA void Group(Sha1State* s) {
    __m128i& e = s->E[kG % 2];
    if constexpr (kG == 0) e = _mm_add_epi32(e, s->M[0]);
    else e = _mm_sha1nexte_epu32(e, s->M[kG & 3]);
    s->E[(kG + 1) % 2] = s->Abcd;
    if constexpr (kG >= 3 && kG <= 18) s->M[(kG + 1) & 3] = _mm_sha1msg2_epu32(s->M[(kG + 1) & 3], s->M[kG & 3]);
    s->Abcd = _mm_sha1rnds4_epu32(s->Abcd, e, kG / 5);
    if constexpr (kG >= 1 && kG <= 16) s->M[(kG - 1) & 3] = _mm_sha1msg1_epu32(s->M[(kG - 1) & 3], s->M[kG & 3]);
    if constexpr (kG >= 2 && kG <= 17) s->M[(kG - 2) & 3] = _mm_xor_si128(s->M[(kG - 2) & 3], s->M[kG & 3]);
}

template <int... kG>
QX_TARGET_SHA void AllGroups(Sha1State* s, std::integer_sequence<int, kG...>) {
    (Group<kG>(s), ...);
}

}  // namespace

QX_TARGET_SHA void Sha1NiBlocks(ULONG h[5], const UCHAR* data, ULONG blocks) {
    // Message bytes to big-endian words, first word in the top lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (ULONG b = 0; b < blocks; ++b, data += 64) {
        Sha1State s;
        s.Abcd = abcd;
        s.E[0] = e;
        s.E[1] = _mm_setzero_si128();
        for (int i = 0; i < 4; ++i)
            s.M[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), reverse);
        AllGroups(&s, std::make_integer_sequence<int, 20>{});
        e = _mm_sha1nexte_epu32(s.E[0], e);
        abcd = _mm_add_epi32(s.Abcd, abcd);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<ULONG>(_mm_extract_epi32(e, 3));
}

#else  // no SHA instructions on this architecture: CpuHas(CPU_SHA) is false and this is never called

void Sha1NiBlocks(ULONG*, const UCHAR*, ULONG) {}

#endif
