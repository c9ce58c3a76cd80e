// Outgoing frame predicates: which frames may be paired, and DHCP client messages and ARP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/core/mlme_queue.h"
#include "driver/data/frame_inspect.h"
#include "tests/support/tx_send_support.h"

using namespace tx_send_test;

// Checks four frame predicates against tables of hand-built Ethernet frames: whether a frame may
// be paired, whether it is a DHCP client message or ARP, and whether a sent or received SIP
// request starts or ends a call. The first two are judged by their return value alone. The SIP
// checks also post a message to the MLME queue, so their loops build a new adapter and initialise
// its queue for each case, then read the message back and release it.
TEST(FrameInspect, PairingPredicate) {
    TxAdapter a;
    const Bytes other = {0x00, 0x99, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        const char* name;
        Bytes destination;
        USHORT type;
        bool infra;
        const Bytes* address;
        BOOLEAN normal;
    };
    const Case cases[] = {
        {"EAPOL", kUnicast, 0x888E, true, nullptr, FALSE},
        {"group destination", kGroup, 0x0800, true, nullptr, FALSE},
        {"infrastructure, no address", kUnicast, 0x0800, true, nullptr, TRUE},
        {"infrastructure, other address", kUnicast, 0x0800, true, &other, TRUE},
        {"ad hoc, no address", kUnicast, 0x0800, false, nullptr, TRUE},
        {"ad hoc, same destination", kUnicast, 0x0800, false, &kUnicast, TRUE},
        {"ad hoc, other destination", kUnicast, 0x0800, false, &other, FALSE},
        {"ad hoc, group", kGroup, 0x0800, false, &kGroup, FALSE},
    };
    for (const Case& c : cases) {
        // One adapter serves the whole table, so the network type is set again for each case. It
        // decides what the address means: a different address rules out pairing in ad hoc mode but
        // not in infrastructure mode.
        a.SetOpStatus(c.infra ? OP_STATUS_INFRA_ON : OP_STATUS_ADHOC_ON);
        const Bytes frame = EthFrame(c.destination, c.type, Bytes(20, 0));
        EXPECT_EQ(c.normal, QXMPIsNormalTxFrame(a.pAd(), c.address ? c.address->data() : nullptr, frame.data()))
            << c.name;
    }
}

namespace {

// An IPv4 frame with a UDP header from `source` to `dest` behind an IP header of `ihl` words.
Bytes Udp(USHORT source, USHORT dest, UCHAR ihl = 5, UCHAR protocol = 17) {
    // The header length moves everything behind it: 5 words give 20 bytes and put the ports at
    // frame bytes 34 to 37, while 6 words give 24 bytes and move them to 38 to 41.
    Bytes ip(ihl * 4u, 0);
    ip[0] = static_cast<UCHAR>(0x40 | ihl);
    ip[9] = protocol;
    const Bytes udp = {UCHAR(source >> 8), UCHAR(source), UCHAR(dest >> 8), UCHAR(dest), 0, 8, 0, 0};
    ip.insert(ip.end(), udp.begin(), udp.end());
    ip.resize(ip.size() + 30, 0);
    return EthFrame(kGroup, 0x0800, ip);
}

}  // namespace

TEST(FrameInspect, DhcpClientMessagesAndArp) {
    TxAdapter a;
    Bytes shortFrame = Udp(68, 67);
    // Bytes 0 to 35 remain, so the source port at 34 and 35 is whole and the destination port at
    // 36 and 37 is gone.
    shortFrame.resize(36);   // ends between the two port bytes: byte 37 counts as 0
    struct Case {
        const char* name;
        Bytes frame;
        std::vector<size_t> cuts;
        BOOLEAN dhcp;
    };
    // The expected values pin a match at fixed offsets on the low port bytes, 35 and 37: ports
    // 0x0144 and 0x0143 pass as 0x44 (68) and 0x43 (67), and protocol 6 passes as well. With a
    // 24-byte IP header those offsets hold zeros, so the frame is no match. ARP matches by its
    // type, even without a body.
    const Case cases[] = {
        {"client to server", Udp(68, 67), {}, TRUE},
        {"client to server, ports across buffers", Udp(68, 67), {36}, TRUE},
        {"client to server, every byte its own buffer", Udp(68, 67), {34, 35, 36, 37, 38}, TRUE},
        {"server to client", Udp(67, 68), {}, FALSE},
        {"IP options move the ports", Udp(68, 67, 6), {}, FALSE},
        {"any protocol with those bytes", Udp(68, 67, 5, 6), {}, TRUE},
        {"ports 0x0144 and 0x0143 share the low bytes", Udp(0x0144, 0x0143), {}, TRUE},
        {"frame ends before byte 37", shortFrame, {}, FALSE},
        {"ARP request", EthFrame(kGroup, 0x0806, Bytes(28, 0xAB)), {}, TRUE},
        {"ARP, short", EthFrame(kGroup, 0x0806, {}), {}, TRUE},
        {"IPv6", EthFrame(kGroup, 0x86DD, Bytes(40, 0)), {}, FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.dhcp, QXMPCheckDHCPFrame(a.pAd(), a.Packet(c.frame, c.cuts))) << c.name;
}

TEST(FrameInspect, AnUnmappableFirstBufferIsNoMatch) {
    TxAdapter a;
    PNDIS_PACKET p = a.Packet(EthFrame(kGroup, 0x0806, Bytes(28, 0)));
    // The same kind of ARP frame matches when its buffer can be mapped, so FALSE here comes from
    // the failed mapping.
    p->Private.Head->MapFails = 1;
    EXPECT_EQ(FALSE, QXMPCheckDHCPFrame(a.pAd(), p));
}

namespace {

// A UDP frame to (or from) port 5060 whose payload starts with `text`.
Bytes Sip(const char* text, USHORT source = 5070, USHORT dest = 5060, UCHAR protocol = 17) {
    Bytes payload = {UCHAR(source >> 8), UCHAR(source), UCHAR(dest >> 8), UCHAR(dest), 0, 0, 0, 0};
    for (const char* c = text; *c; ++c) payload.push_back(static_cast<UCHAR>(*c));
    // Fills up to 8 UDP header bytes plus 22 bytes of text, so that a short request is not refused
    // merely for its length.
    payload.resize(std::max<size_t>(payload.size(), 30), ' ');
    return EthFrame(kUnicast, 0x0800, Ipv4(0, protocol, payload));
}

}  // namespace

TEST(FrameInspect, OutgoingSipRequestsPostVoiceCallStartAndEnd) {
    struct Case {
        const char* name;
        Bytes frame;
        std::vector<size_t> cuts;
        BOOLEAN posted;
        USHORT operation;
    };
    Bytes shortInvite = Sip("INVITE sip:");
    // The headers take 42 bytes (14 + 20 + 8), which leaves 10 bytes of text: "INVITE sip" without
    // the colon.
    shortInvite.resize(52);
    // The text starts at byte 42, so a cut there leaves the headers in a buffer of their own. The
    // cut at 45 falls right after BYE, so the match has to continue across a buffer boundary.
    const Case cases[] = {
        {"INVITE", Sip("INVITE sip:bob@example.org SIP/2.0"), {}, TRUE, 240},
        {"CANCEL", Sip("CANCEL sip:bob@example.org SIP/2.0"), {}, TRUE, 242},
        {"BYE", Sip("BYE sip:bob@example.org SIP/2.0"), {}, TRUE, 242},
        {"header in its own buffer", Sip("INVITE sip:bob@example.org"), {42}, TRUE, 240},
        {"word across buffers", Sip("BYE sip:bob@example.org"), {14, 45}, TRUE, 242},
        {"REGISTER", Sip("REGISTER sip:example.org SIP/2.0"), {}, FALSE, 0},
        {"ACK", Sip("ACK sip:bob@example.org SIP/2.0"), {}, FALSE, 0},
        {"lower case", Sip("invite sip:bob@example.org"), {}, FALSE, 0},
        {"from port 5060, not to it", Sip("INVITE sip:bob@example.org", 5060, 5070), {}, FALSE, 0},
        {"TCP", Sip("INVITE sip:bob@example.org", 5070, 5060, 6), {}, FALSE, 0},
        {"52 bytes", shortInvite, {}, FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new adapter for each case keeps a message posted by one case from being dequeued in
        // the next.
        TxAdapter a;
        MlmeQueue& queue = a.pAd()->Mlme.Queue;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeQueueInit(&queue));
        EXPECT_EQ(c.posted, QXMPCheckTxSIPPacket(a.pAd(), a.Packet(c.frame, c.cuts)));
        MlmeQueueElem* elem = nullptr;
        // Works both ways: a posted case must yield an element and any other must find the queue
        // empty. It has to be an ASSERT, because the lines below read through elem.
        ASSERT_EQ(c.posted, MlmeDequeue(&queue, &elem));
        if (!c.posted) continue;
        EXPECT_EQ(MACHINE_WMM_TSPEC, elem->Machine);
        EXPECT_EQ(1u, elem->MsgType);
        ASSERT_EQ(2u, elem->MsgLen);
        USHORT operation = 0;
        std::memcpy(&operation, elem->Msg, 2);
        EXPECT_EQ(c.operation, operation);
        MlmeQueueRelease(&queue, elem);
    }
}

namespace {

Bytes WithType(Bytes frame, USHORT type) {
    // The frame is a by-value copy, so the caller's bytes stay as they were. Only the type field
    // changes, in network byte order; the IPv4 and SIP content stays intact, which leaves the type
    // as the reason for the refusal.
    frame[12] = static_cast<UCHAR>(type >> 8);
    frame[13] = static_cast<UCHAR>(type);
    return frame;
}

}  // namespace

TEST(FrameInspect, ReceivedSipRequestsPostVoiceCallStartAndEndAndWakeTheMlme) {
    struct Case {
        const char* name;
        Bytes frame;
        size_t keep;          // bytes from the IPv4 header on handed over (0: all)
        BOOLEAN posted;
        USHORT operation;
    };
    // Port 5060 is the source here, the reverse of the sending test. Lengths count from the IPv4
    // header: 36 bytes less 20 for IPv4 and 8 for UDP leave 8, just enough for "BYE sip:", while
    // 35 leave 7 and 32 leave only "INVI".
    const Case cases[] = {
        {"INVITE", Sip("INVITE sip:alice@example.org SIP/2.0", 5060, 5070), 0, TRUE, 240},
        {"CANCEL", Sip("CANCEL sip:alice@example.org SIP/2.0", 5060, 5070), 0, TRUE, 242},
        {"BYE", Sip("BYE sip:alice@example.org SIP/2.0", 5060, 5070), 0, TRUE, 242},
        {"to port 5060, not from it", Sip("INVITE sip:alice@example.org", 5070, 5060), 0, FALSE, 0},
        {"TCP", Sip("INVITE sip:alice@example.org", 5060, 5070, 6), 0, FALSE, 0},
        {"REGISTER", Sip("REGISTER sip:example.org SIP/2.0", 5060, 5070), 0, FALSE, 0},
        {"not IPv4", WithType(Sip("INVITE sip:alice@example.org", 5060, 5070), 0x86DD), 0, FALSE, 0},
        {"36 bytes hold all of BYE", Sip("BYE sip:alice@example.org", 5060, 5070), 36, TRUE, 242},
        {"35 bytes cut BYE short", Sip("BYE sip:alice@example.org", 5060, 5070), 35, FALSE, 0},
        {"32 bytes cannot hold INVITE", Sip("INVITE sip:alice@example.org", 5060, 5070), 32, FALSE, 0},
        {"31 bytes: too short", Sip("BYE sip:alice@example.org", 5060, 5070), 31, FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        QXMPAdapter* pAd = a.pAd();
        MlmeQueue& queue = pAd->Mlme.Queue;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeQueueInit(&queue));
        // Cleared beforehand so that a signalled event after the call shows that the call set it.
        KeClearEvent(&pAd->Lifecycle.Threads.MlmeEvent);
        // Without keep, the length is the frame less its 14-byte Ethernet header. A nonzero keep
        // shortens only the stated length; the bytes beyond it are still in memory, so the check
        // has to respect the length.
        const ULONG length = static_cast<ULONG>(c.keep != 0 ? c.keep : c.frame.size() - 14);
        EXPECT_EQ(c.posted, QXMPCheckRxSIPPacket(pAd, c.frame.data(), c.frame.data() + 14, length));
        EXPECT_EQ(c.posted ? 1 : 0, KeReadStateEvent(&pAd->Lifecycle.Threads.MlmeEvent));
        MlmeQueueElem* elem = nullptr;
        ASSERT_EQ(c.posted, MlmeDequeue(&queue, &elem));
        if (!c.posted) continue;
        EXPECT_EQ(MACHINE_WMM_TSPEC, elem->Machine);
        ASSERT_EQ(2u, elem->MsgLen);
        USHORT operation = 0;
        std::memcpy(&operation, elem->Msg, 2);
        EXPECT_EQ(c.operation, operation);
        MlmeQueueRelease(&queue, elem);
    }
}
