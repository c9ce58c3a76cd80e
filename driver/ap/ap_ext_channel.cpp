/*
 * Picks the side for a 40 MHz secondary channel, from the channel plan on 5 GHz and from the
 * allowed channel pairs on 2.4 GHz, where above is preferred.
 */
#include "driver/ap/ap_ext_channel.h"

#include "driver/ap/ap_startup_tables.h"
#include "driver/sta/link/ht_negotiation.h"

void ApGetExtChannel5G(UCHAR channel, PUCHAR position) {
    constexpr UCHAR NO_PAIR = 165;
    constexpr UCHAR PAIR_SPACING = 4;
    if (channel == NO_PAIR)
        *position = 0;
    else if (ApSecondaryAbove5G(channel))
        *position = 1;
    else if (channel > PAIR_SPACING && ApSecondaryAbove5G(static_cast<UCHAR>(channel - PAIR_SPACING)))
        *position = 3;
}

void ApCheckExtChannel2G(QXMPAdapter* pAd, UCHAR channel, PUCHAR position) {
    constexpr UCHAR CENTRE_OFFSET = 2;
    // The pair's centre lies two channels off: channel 6 is tested with centre 8 above and 4
    // below.
    const bool above = QXMPCheckHt40ChannelPair(pAd, static_cast<UCHAR>(channel + CENTRE_OFFSET), channel) != FALSE;
    const bool below =
        channel > CENTRE_OFFSET && QXMPCheckHt40ChannelPair(pAd, static_cast<UCHAR>(channel - CENTRE_OFFSET), channel) != FALSE;
    *position = above ? 1 : below ? 3 : 0;
}
