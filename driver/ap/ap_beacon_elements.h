// The pieces the beacon and the probe response of the soft access point share: an element
// writer bounded by its buffer, the rate sets advertised, the security elements, the WMM
// parameter element, the maker's capability byte, the channel-switch condition and the
// pre-standard HT elements. What they read is the access point's configuration.
#pragma once

#include <initializer_list>

#include "driver/core/frame_build.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ht_elements.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Appends pieces to a frame, each whole or not at all, within `room` bytes; remembers that
// one did not fit.
class ApElementWriter {
public:
    ApElementWriter(PUCHAR frame, ULONG start, ULONG room) : frame_(frame), length_(start), room_(room) {}
    void Put(std::initializer_list<FrameField> fields) {
        ULONG total = 0;
        for (const FrameField& f : fields) total += f.Length;
        if (length_ > room_ || total > room_ - length_) {
            overflow_ = true;
            return;
        }
        ULONG written = 0;
        MakeOutgoingFrame(frame_ + length_, &written, fields);
        length_ += written;
    }
    void Element(UCHAR id, const void* body, UCHAR length) {
        const UCHAR header[2] = {id, length};
        Put({{sizeof(header), header}, {length, body}});
    }
    ULONG Length() const { return length_; }
    bool Overflow() const { return overflow_; }

private:
    PUCHAR frame_;
    ULONG length_;
    ULONG room_;
    bool overflow_ = false;
};

// The supported and extended rates announced on the current channel (no extended rates above
// channel 14 or under the channel-14 restriction, which keeps four supported rates).
struct ApRateSets {
    const UCHAR* Supported;
    UCHAR SupportedLength;
    const UCHAR* Extended;
    UCHAR ExtendedLength;
};
ApRateSets ApAdvertisedRates(QXMPAdapter* pAd);
// Channel 14 with the CCK-only restriction: no ERP, extended rates or HT elements.
bool ApChannel14CckOnly(QXMPAdapter* pAd);
// The WPA element (slot 0) and the RSN element (slot 1) of the mixed modes, else the one
// element of slot 0 (RSN in the WPA2-only modes); nothing below AUTH_MODE_WPA.
void ApPutSecurityElements(QXMPAdapter* pAd, ApElementWriter* w);
// The WMM parameter element's 24-byte body; `uapsd` sets the QoS info's U-APSD bit.
void ApMakeWmmParameterBody(const EdcaParm& edca, BOOLEAN uapsd, UCHAR* body);
// The capability byte of the maker's vendor element (PEER_CAPABILITY_*).
UCHAR ApPeerCapabilityByte(QXMPAdapter* pAd);
// A channel switch is announced (a 5 GHz mode with radar detection switching channels).
bool ApChannelSwitchAnnounced(QXMPAdapter* pAd);
// The HT capabilities and operation again, in the two pre-standard vendor elements.
void ApPutPreStandardHt(QXMPAdapter* pAd, ApElementWriter* w, const UCHAR htOperation[HT_OPERATION_IE_LEN]);
