// The station's scan channel list (Sta.Cfg.ChannelList): built from the country regions or the
// configured channel masks and the wireless mode whenever the mode is applied, and the
// reference wherever a channel must be checked against the allowed ones.
//
// Callers: BuildChannelList and ReverseChannelList from the wireless-mode application
// (command thread or initialise); the scan walk, the marks and the look-ups from the MLME
// thread, OIDs and the adapter report. The wireless mode may be applied while a scan walks
// the list, so every access holds ChannelListLock (a leaf spin lock: no blocking and no
// other lock inside), through the functions here or a ChannelListAccess.
#pragma once

#include "driver/include/channel_list.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Holds ChannelListLock for its scope and gives the list; Count() is clamped to the entries.
// Passive or dispatch level; not recursive.
class ChannelListAccess {
public:
    explicit ChannelListAccess(const QXMPAdapter* pAd);
    ~ChannelListAccess();
    ChannelListAccess(const ChannelListAccess&) = delete;
    ChannelListAccess& operator=(const ChannelListAccess&) = delete;

    ScanChannelList& List() { return *list_; }
    ULONG Count() const;

private:
    QXMPAdapter* pAd_;
    ScanChannelList* list_;
};

// Rebuilds the list: every entry zeroed, then the 2.4 GHz and 5 GHz parts by mode, band
// selection and regions or masks, each entry a copy of the channel's channel/power entry. A
// channel the channel/power table lacks is left out, so no entry inside Count is channel 0.
void BuildChannelList(QXMPAdapter* pAd);
// Reverses the order of the first Count entries.
void ReverseChannelList(QXMPAdapter* pAd);
// Sets ScanChannelIndex to 0 and returns the channel of entry 0 (0 for an empty list).
UCHAR FirstChannel(QXMPAdapter* pAd);
// The number of channels in the list.
ULONG ChannelListCount(const QXMPAdapter* pAd);
// TRUE when one of the first Count entries has that channel.
BOOLEAN ChannelIsInList(const QXMPAdapter* pAd, UCHAR channel);
