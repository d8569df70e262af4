/*
 * Encodes and decodes bus datagrams: a header holding a version byte, a byte-order character and
 * fixed fields, then a body specific to the type, all in the order that character names. Every
 * builder goes through BuildBody, which checks that the whole datagram fits before it writes the
 * header and fields; every body reader goes through ReadBody, which takes the order from the
 * header's second byte. AcceptDatagram is the receive-side gate: it checks length and type,
 * matches the source against the caller's member table, reduces a multicast datagram to a plain
 * app datagram for this member, and rewrites the header into host order before choosing a route.
 */
#include "infra/vorn/VornWire.h"

#include <cstring>

namespace OXA {
namespace VORN {

using API::WireReader;
using API::WireWriter;

namespace {

// An unrecognised character falls back to host order, so WriteHeader then writes the host's
// character instead of the bad one.
ByteOrder OrderFor(char c) {
    ByteOrder o;
    return OrderOfChar(c, o) ? o : API::wire::host_order();
}

// Starts a datagram of total bytes with h and payload; returns false when it does not fit.
bool Begin(WireWriter& w, VornHeader& h, std::size_t total, int32_t payload) {
    // Checking the full size first means nothing is written when the datagram cannot fit;
    // payload_length comes from the caller, not from the fields.
    if (w.size() < total) return false;
    h.payload_length = payload;
    return WriteHeader(w, h);
}

// Raw bytes among a body's fields.
struct Bytes {
    const void* data;
    std::size_t length;
};

template <typename T>
void Put(WireWriter& w, const T& field, ByteOrder order) {
    w.write(field, order);
}

// Raw bytes are copied as they are, with no byte-order conversion.
void Put(WireWriter& w, const Bytes& bytes, ByteOrder) { w.write_bytes(bytes.data, bytes.length); }

// A datagram of total bytes: h with payload, then the body's fields in h's byte order; its
// length, 0 when it does not fit.
template <typename... Field>
std::size_t BuildBody(uint8_t* buf, std::size_t cap, VornHeader& h, std::size_t total, int32_t payload,
                      const Field&... fields) {
    WireWriter w(buf, cap);
    if (!Begin(w, h, total, payload)) return 0;
    // BuildControl passes no fields, so the fold below is empty and order goes unread.
    [[maybe_unused]] const ByteOrder order = OrderFor(h.byte_order);  // unused by a header alone
    (Put(w, fields, order), ...);
    return w.ok() ? w.position() : 0;
}

// The body's fields after the header, in the order its byte-order character names.
template <typename... Field>
bool ReadBody(const void* data, std::size_t length, Field&... fields) {
    ByteOrder order;
    // The order comes from byte 1 alone, which NormalizeHeader leaves holding the sender's
    // character, so a body can be read after its header has been rewritten into host order.
    if (!BodyOrder(data, length, order)) return false;
    WireReader r(data, length);
    r.seek(kHeaderSize);
    (r.read(fields, order), ...);
    return r.ok();
}

// The header's fields after its version and byte-order character, in wire order: the one
// layout both directions walk.
template <typename Header, typename Each>
void HeaderFields(Header& h, Each each) {
    // Both ReadHeader and WriteHeader walk this one list, so changing its order changes the wire
    // layout in both directions at once.
    each(h.sequence, h.type, h.src_group_id, h.src_group_index, h.src_member_id, h.src_member_index, h.dst_group_id,
         h.dst_member_id, h.payload_length);
}

}  // namespace

// Only '0' (little) and '1' (big) are accepted; for any other character order is left untouched.
bool OrderOfChar(char c, ByteOrder& order) {
    if (c == '0') {
        order = ByteOrder::Little;
        return true;
    }
    if (c == '1') {
        order = ByteOrder::Big;
        return true;
    }
    return false;
}

bool ReadHeader(const void* data, std::size_t length, VornHeader& out) {
    WireReader r(data, length);
    uint8_t version = 0;
    char order_char = 0;
    if (!r.read_host(version) || !r.read_host(order_char)) return false;
    ByteOrder order;
    if (!OrderOfChar(order_char, order)) return false;
    VornHeader h;
    h.version = version;
    h.byte_order = order_char;
    HeaderFields(h, [&r, order](auto&... field) { (r.read(field, order), ...); });
    // out is assigned only after every field was read, so a short datagram leaves it unchanged.
    if (!r.ok()) return false;
    out = h;
    return true;
}

bool WriteHeader(WireWriter& w, const VornHeader& h) {
    const ByteOrder order = OrderFor(h.byte_order);
    w.write_host(h.version);
    w.write_host(CharOfOrder(order));
    HeaderFields(h, [&w, order](const auto&... field) { (w.write(field, order), ...); });
    return w.ok();
}

// Rewrites the header's fields in place into host order but then puts the sender's character back
// in byte 1, because the body stays in the sender's order and BodyOrder reads it from there. A
// header treated this way must be read with ReadHostHeader: for example, a big-endian sender's '1'
// stays in byte 1 while its fields are now little-endian on a little-endian host.
bool NormalizeHeader(uint8_t* data, std::size_t length) {
    VornHeader h;
    if (!ReadHeader(data, length, h)) return false;
    const char sender = h.byte_order;
    h.byte_order = HostOrderChar();
    WireWriter w(data, kHeaderSize);
    if (!WriteHeader(w, h)) return false;
    data[1] = static_cast<uint8_t>(sender);
    return true;
}

// Undoes NormalizeHeader's mixed state for reading: a copy gets the host's character so the fields
// decode in host order, and out.byte_order still reports the sender's character.
bool ReadHostHeader(const void* data, std::size_t length, VornHeader& out) {
    if (!data || length < kHeaderSize) return false;
    const char order_char = static_cast<const char*>(data)[1];
    ByteOrder unused;
    if (!OrderOfChar(order_char, unused)) return false;
    uint8_t copy[kHeaderSize];
    std::memcpy(copy, data, kHeaderSize);
    copy[1] = static_cast<uint8_t>(HostOrderChar());
    if (!ReadHeader(copy, kHeaderSize, out)) return false;
    out.byte_order = order_char;
    return true;
}

bool BodyOrder(const void* data, std::size_t length, ByteOrder& order) {
    return data && length >= kHeaderSize && OrderOfChar(static_cast<const char*>(data)[1], order);
}

std::size_t BuildControl(uint8_t* buf, std::size_t cap, VornHeader h) {
    return BuildBody(buf, cap, h, kHeaderSize, 0);
}

std::size_t BuildRange(uint8_t* buf, std::size_t cap, VornHeader h, int32_t first, int32_t last) {
    // The payload of 8 is two int32 range bounds.
    return BuildBody(buf, cap, h, kRangeSize, 8, first, last);
}

std::size_t BuildApp(uint8_t* buf, std::size_t cap, VornHeader h, int16_t msg_id, int32_t tag, const void* data,
                     std::size_t length) {
    // Null data is allowed only with length 0.
    if (length > static_cast<std::size_t>(kMaxAppData) || (length && !data)) return 0;
    return BuildBody(buf, cap, h, kAppHeaderSize + length, static_cast<int32_t>(length), msg_id, tag,
                     Bytes{data, length});
}

std::size_t BuildMulticastApp(uint8_t* buf, std::size_t cap, VornHeader h, int16_t msg_id, int32_t tag,
                              const void* data, std::size_t length, const int32_t* sequences, std::size_t members) {
    if (length > static_cast<std::size_t>(kMaxAppData) || (members && !sequences)) return 0;
    // Each member adds a 4-byte sequence after the data; the count is capped so that header, data
    // and list stay within kMaxDatagram.
    if (members > (kMaxDatagram - kAppHeaderSize - length) / 4) return 0;
    // The type is forced here whatever the caller's header said.
    h.type = kPktMulticastApp;
    const std::size_t app = BuildApp(buf, cap, h, msg_id, tag, data, length);
    if (!app) return 0;
    // A second writer over the same buffer appends one sequence per member after the app part;
    // AcceptDatagram reads a receiver's entry by that member's position.
    WireWriter w(buf, cap);
    w.seek(app);
    const ByteOrder order = OrderFor(h.byte_order);
    for (std::size_t i = 0; i < members; ++i) w.write(sequences[i], order);
    return w.ok() ? w.position() : 0;
}

std::size_t BuildHeartbeat(uint8_t* buf, std::size_t cap, VornHeader h, int64_t grant_sec, int64_t grant_usec,
                           char mode) {
    // The payload of 17 is two 8-byte grant fields plus the 1-byte mode.
    return BuildBody(buf, cap, h, kHeartbeatSize, 17, grant_sec, grant_usec, mode);
}

std::size_t BuildDeliverNotice(uint8_t* buf, std::size_t cap, VornHeader h, const uint8_t* pairs,
                               std::size_t pair_bytes) {
    // These are the bounds SizeFits applies on receipt: nonzero, even, and at most
    // kMaxNoticePairBytes.
    if (pair_bytes == 0 || pair_bytes > kMaxNoticePairBytes || pair_bytes % 2 || !pairs) return 0;
    return BuildBody(buf, cap, h, kHeaderSize + pair_bytes, static_cast<int32_t>(pair_bytes), Bytes{pairs, pair_bytes});
}

std::size_t BuildResyncOrder(uint8_t* buf, std::size_t cap, VornHeader h, int16_t group_id, int16_t member_id) {
    // The payload of 4 is two int16 ids.
    return BuildBody(buf, cap, h, kResyncOrderSize, 4, group_id, member_id);
}

std::size_t BuildStartMark(uint8_t* buf, std::size_t cap, VornHeader h, uint64_t fingerprint, char kind) {
    // ReadStartMark accepts the same two kinds, so a mark of any other kind is neither built nor
    // read.
    if (kind != kMarkNothingHeld && kind != kMarkFirstMessage) return 0;
    return BuildBody(buf, cap, h, kStartMarkSize, 9, fingerprint, kind);
}

std::size_t BuildStatistics(uint8_t* buf, std::size_t cap, VornHeader h, int32_t start_hhmmss, int32_t received,
                            int32_t sent) {
    // The four literal bytes go out raw ahead of three int32 fields: 4 + 12 = 16.
    return BuildBody(buf, cap, h, kStatisticsSize, 16, Bytes{"4F5R", 4}, start_hhmmss, received, sent);
}

std::size_t BuildSlotState(uint8_t* buf, std::size_t cap, VornHeader h, int16_t group_id, int16_t member_id,
                           uint8_t state) {
    // The payload of 5 is two int16 ids plus one state byte.
    return BuildBody(buf, cap, h, kSlotStateSize, 5, group_id, member_id, state);
}

// Answers a request from an unknown member with a bare header: source and destination swapped, the
// request's type kept, indexes set to -1 and the sequence set to kUnknownSourceSequence.
std::size_t BuildUnknownSourceReply(uint8_t* buf, std::size_t cap, const VornHeader& request, char own_order) {
    VornHeader h;
    h.byte_order = own_order;
    h.type = request.type;
    h.sequence = kUnknownSourceSequence;
    h.src_group_id = request.dst_group_id;
    h.src_member_id = request.dst_member_id;
    h.src_group_index = -1;
    h.src_member_index = -1;
    h.dst_group_id = request.src_group_id;
    h.dst_member_id = request.src_member_id;
    return BuildControl(buf, cap, h);
}

bool ReadAppHeader(const void* data, std::size_t length, int16_t& msg_id, int32_t& tag) {
    return ReadBody(data, length, msg_id, tag);
}

bool ReadRange(const void* data, std::size_t length, int32_t& first, int32_t& last) {
    return ReadBody(data, length, first, last);
}

bool ReadHeartbeat(const void* data, std::size_t length, int64_t& grant_sec, int64_t& grant_usec, char& mode) {
    return ReadBody(data, length, grant_sec, grant_usec, mode);
}

bool ReadResyncOrder(const void* data, std::size_t length, int16_t& group_id, int16_t& member_id) {
    return ReadBody(data, length, group_id, member_id);
}

bool ReadStartMark(const void* data, std::size_t length, uint64_t& fingerprint, char& kind) {
    // The length is checked first so a short datagram fails before its body is read.
    return length >= kStartMarkSize && ReadBody(data, length, fingerprint, kind) &&
           (kind == kMarkNothingHeld || kind == kMarkFirstMessage);
}

uint64_t MessageFingerprint(int16_t msg_id, int32_t tag, const void* data, std::size_t length) {
    // FNV-1a over fixed little-endian fields and the data, then a final mix so that close
    // inputs land far apart
    uint64_t h = 14695981039346656037ULL;
    // Fields are fed byte by byte through shifts, so the result does not depend on host byte
    // order; null data hashes only the fixed fields, length included.
    auto mix = [&h](uint8_t b) {
        h ^= b;
        h *= 1099511628211ULL;
    };
    const uint16_t id = static_cast<uint16_t>(msg_id);
    mix(static_cast<uint8_t>(id));
    mix(static_cast<uint8_t>(id >> 8));
    const uint32_t t = static_cast<uint32_t>(tag);
    const uint32_t n = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(t >> (8 * i)));
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(n >> (8 * i)));
    const uint8_t* d = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; d && i < length; ++i) mix(d[i]);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

bool AppFingerprint(const void* datagram, std::size_t length, uint64_t& fingerprint) {
    int16_t msg_id = 0;
    int32_t tag = 0;
    // The fingerprint covers everything after the app header, using the length the caller passes.
    if (length < kAppHeaderSize || !ReadAppHeader(datagram, length, msg_id, tag)) return false;
    fingerprint = MessageFingerprint(msg_id, tag, static_cast<const uint8_t*>(datagram) + kAppHeaderSize,
                                     length - kAppHeaderSize);
    return true;
}

// Each type needs an exact length. App types tie it to payload_length, and a multicast datagram
// needs one 4-byte entry per member of the receiver's own group: with payload 100 and 3 members it
// must be kAppHeaderSize + 112 bytes.
bool SizeFits(uint8_t type, std::size_t length, int32_t payload, uint32_t members) {
    switch (type) {
        case kPktAck:
        case kPktRack:
        case kPktSendPos:
        case kPktRecvPos:
        case kPktSendPosResync:
        case kPktRecvPosResync:
        case kPktSendPosResyncReply:
        case kPktRecvPosResyncReply:
        case kPktNoticeAck:
        case kPktNoticeProbe:
            return length == kHeaderSize;
        case kPktNak:
        case kPktNoticeNak:
            return length == kRangeSize;
        case kPktResyncOrder:
            return length == kResyncOrderSize;
        case kPktStartMark:
        case kPktStartMarkAck:
            return length == kStartMarkSize && payload == 9;
        case kPktHeartbeat:
            return length == kHeartbeatSize;
        case kPktDeliverNotice:
            return payload > 0 && payload <= static_cast<int32_t>(kMaxNoticePairBytes) && payload % 2 == 0 &&
                   length == kHeaderSize + static_cast<std::size_t>(payload);
        case kPktApp:
            return payload >= 0 && payload <= kMaxAppData && length == kAppHeaderSize + static_cast<std::size_t>(payload);
        case kPktMulticastApp:
            return payload >= 0 && payload <= kMaxAppData && members > 0 &&
                   length == kAppHeaderSize + static_cast<std::size_t>(payload) + 4u * static_cast<std::size_t>(members);
        default:
            return false;
    }
}

namespace {

// This is the same set SizeFits accepts; it is kept apart so that an unknown type is reported as
// kUnknownType instead of kBadSize.
bool KnownType(uint8_t type) {
    switch (type) {
        case kPktAck: case kPktNak: case kPktRack: case kPktSendPos: case kPktRecvPos: case kPktApp:
        case kPktSendPosResync: case kPktRecvPosResync: case kPktSendPosResyncReply: case kPktRecvPosResyncReply:
        case kPktMulticastApp: case kPktHeartbeat: case kPktDeliverNotice: case kPktNoticeAck: case kPktNoticeNak:
        case kPktNoticeProbe: case kPktResyncOrder: case kPktStartMark: case kPktStartMarkAck:
            return true;
        default:
            return false;
    }
}

AcceptResult Dropped(DropReason why, const VornHeader& h) {
    AcceptResult r;
    r.route = AcceptRoute::kDrop;
    r.reason = why;
    r.header = h;
    return r;
}

}  // namespace

AcceptResult AcceptDatagram(uint8_t* data, std::size_t received, std::size_t datagram_length,
                            const AcceptContext& ctx) {
    VornHeader h;
    // Checks run in a fixed order, and every drop carries as much of the header as had been read;
    // here h is still default.
    if (datagram_length > received || datagram_length > kMaxDatagram) return Dropped(DropReason::kTruncated, h);
    const std::size_t length = datagram_length;
    if (!ReadHeader(data, length, h)) return Dropped(DropReason::kBadHeader, h);
    if (!KnownType(h.type)) return Dropped(DropReason::kUnknownType, h);
    // Control types are capped at kControlDatagramMax before their exact per-type size check.
    if (h.type != kPktApp && h.type != kPktMulticastApp && length > kControlDatagramMax)
        return Dropped(DropReason::kBadSize, h);
    if (!SizeFits(h.type, length, h.payload_length, ctx.own_group_members)) return Dropped(DropReason::kBadSize, h);

    AcceptResult r;
    r.header = h;
    r.length = length;
    // Masking puts any index, -1 included, inside the table: -1 becomes 0xFFFF & mask. The group
    // and member ids must then match the slot's entry.
    r.source_slot = static_cast<uint16_t>(h.src_member_index) & ctx.source_mask;
    const AcceptSource* src = ctx.sources ? &ctx.sources[r.source_slot] : nullptr;
    if (!src || src->member_id == -1 || src->member_id != h.src_member_id || src->group_id != h.src_group_id) {
        // an answer is itself never answered: two members that do not know each other would
        // otherwise trade answers for ever
        if ((h.type == kPktSendPos || h.type == kPktRecvPos) && !IsUnknownSourceAnswer(h)) {
            NormalizeHeader(data, length);
            r.route = AcceptRoute::kAnswerUnknown;
            return r;
        }
        return Dropped(DropReason::kUnknownSource, h);
    }

    if (h.type == kPktMulticastApp) {
        // A receiver whose position lies past the list has no entry of its own.
        if (ctx.own_position >= ctx.own_group_members) return Dropped(DropReason::kSkippedInList, h);
        ByteOrder order = API::wire::host_order();
        OrderOfChar(h.byte_order, order);
        WireReader list(data, length);
        // This member's entry sits after the data, 4 bytes per position; -1 there means it was
        // skipped.
        list.seek(kAppHeaderSize + static_cast<std::size_t>(h.payload_length) + 4u * ctx.own_position);
        int32_t own = -1;
        if (!list.read(own, order) || own == -1) return Dropped(DropReason::kSkippedInList, h);
        // The datagram is rewritten as a plain app datagram: byte 6 is the type and bytes 2 to 5
        // the sequence, following the HeaderFields layout. The shorter length drops the list.
        h.type = kPktApp;
        h.sequence = own;
        r.header = h;
        r.length = kAppHeaderSize + static_cast<std::size_t>(h.payload_length);
        data[6] = kPktApp;
        WireWriter seq(data + 2, 4);
        seq.write(own, order);  // still in the sender's order: normalised below with the rest
    }

    // A destination member of -1 addresses every member.
    if (h.dst_member_id != -1 && h.dst_member_id != ctx.own_member_id) return Dropped(DropReason::kNotForMe, h);

    // From a source that is not routed, only a resync order gets through.
    if (!src->routed) {
        if (h.type != kPktResyncOrder) return Dropped(DropReason::kNotRouted, h);
        NormalizeHeader(data, length);
        r.route = AcceptRoute::kResyncOrder;
        return r;
    }

    switch (h.type) {
        case kPktAck: case kPktSendPos: case kPktRecvPos: case kPktApp: case kPktSendPosResync:
        case kPktRecvPosResync: case kPktSendPosResyncReply: case kPktRecvPosResyncReply:
        case kPktDeliverNotice: case kPktNoticeAck: case kPktStartMark: case kPktStartMarkAck:
            r.route = AcceptRoute::kReceiver;
            break;
        case kPktNak: case kPktRack: case kPktHeartbeat: case kPktNoticeNak: case kPktNoticeProbe:
            r.route = AcceptRoute::kHandler;
            break;
        default:
            return Dropped(DropReason::kIgnored, h);
    }
    // Normalisation comes last, so every route receives a header in host order and a body in the
    // sender's order, with byte 1 naming that order.
    NormalizeHeader(data, length);
    return r;
}

}  // namespace VORN
}  // namespace OXA
