// One query through the query front as NDIS makes it (at dispatch level), for the tests of the
// front's own answers: the status, the byte counts (0xDEAD when the front leaves them) and the
// caller's buffer afterwards (filled with OID_QUERY_FILL beforehand).
#pragma once

#include <cstring>
#include <vector>

#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

namespace oid_query {

constexpr UCHAR OID_QUERY_FILL = 0xA5;

struct Outcome {
    NDIS_STATUS status = 0;
    ULONG written = 0;
    ULONG needed = 0;
    std::vector<UCHAR> buffer;   // the caller's buffer afterwards

    ULONG Word(ULONG offset = 0) const {
        ULONG v = 0;
        std::memcpy(&v, buffer.data() + offset, sizeof(v));
        return v;
    }
    std::vector<UCHAR> Bytes(ULONG offset, ULONG length) const {
        return std::vector<UCHAR>(buffer.begin() + offset, buffer.begin() + offset + length);
    }
};

// `buffer` (if given) is the caller's buffer and stays the caller's (deferred requests keep a
// reference to it); an empty one is passed as a null buffer with the given length.
inline Outcome Query(QXMPAdapter* pAd, NDIS_OID oid, ULONG length, std::vector<UCHAR>* buffer = nullptr) {
    std::vector<UCHAR> local(length, OID_QUERY_FILL);
    std::vector<UCHAR>& b = buffer != nullptr ? *buffer : local;
    Outcome out;
    out.written = 0xDEAD;
    out.needed = 0xDEAD;
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    out.status = QXMPQueryInformation(pAd, oid, b.empty() ? nullptr : b.data(), length, &out.written, &out.needed);
    KeLowerIrql(old);
    out.buffer = b;
    return out;
}

}  // namespace oid_query
