// Composing a probe request in an MLME buffer: the management header, then elements in the
// order the caller appends them. Also the rate sets a probe offers on a channel.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

class ProbeRequestFrame {
public:
    // Writes the header: subtype probe request, Addr1 `destination`, Addr3 `bssid`.
    ProbeRequestFrame(QXMPAdapter* pAd, PUCHAR buffer, const UCHAR* destination, const UCHAR* bssid);
    // Appends id, length and `length` bytes of `body`.
    void Element(UCHAR id, const void* body, UCHAR length);
    // Appends bytes already laid out as elements.
    void Raw(const void* data, ULONG length);
    // The WSC element of WPS (empty when WPS has nothing to add).
    void Wsc(BOOLEAN p2pForm);
    // The client-extension capability element when the client extensions ask for it.
    void ClientExtension();
    ULONG Length() const { return length_; }

private:
    QXMPAdapter* pAd_;
    PUCHAR buffer_;
    ULONG length_;
};

// Channel 14 under the CCK-only switch offers the first four configured rates.
constexpr UCHAR CH14_CCK_RATES = 4;

// Supported and extended rates of a probe.
struct ProbeRates {
    const UCHAR* Sup;
    UCHAR SupLen;
    const UCHAR* Ext;
    UCHAR ExtLen;
};

// The rates for `channel`: the eight OFDM rates above channel 14 (or for a Wi-Fi Direct probe
// on any channel), the first four configured rates on channel 14 when it is CCK only, else
// the configured supported and extended rates.
ProbeRates ProbeRatesFor(const QXMPAdapter* pAd, UCHAR channel, bool p2p);
// Supported rates, then extended rates when there are any.
void AppendRates(ProbeRequestFrame* frame, const ProbeRates& rates);
// Channel 14 under the CCK-only switch: no HT in the probe.
bool Channel14CckOnly(const QXMPAdapter* pAd, UCHAR channel);
