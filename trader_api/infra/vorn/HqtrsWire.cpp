/*
 * Builds the requests a member sends to the coordinator and decodes the coordinator's replies into
 * their structs. Each record type names its fields once, in wire order, through a Fields overload,
 * and DecodeRecord hands that overload a lambda that reads the fields one by one with ReadField,
 * so the field order lives in one place. Table records are read big-endian and must be exactly
 * their body size, while the master reply and the thread id are read in the byte order the caller
 * gives. A decoded record reaches the caller only when every field was read and the record's check
 * accepts it.
 */
#include "infra/vorn/HqtrsWire.h"

#include <cstring>

namespace OXA {
namespace VORN {

using API::WireReader;
using API::WireWriter;

namespace {

// One field: one-byte and multi-byte numbers in the table's order, an address as 16 bytes that
// must hold its terminating NUL.
template <typename T>
bool ReadField(WireReader& r, T& field, ByteOrder order) {
    return r.read(field, order);
}

// A 16-byte address with no NUL anywhere is refused, so later code can treat the field as a C
// string; a dotted quad of at most 15 characters plus its NUL fits.
bool ReadField(WireReader& r, char (&ip)[16], ByteOrder) {
    if (!r.read_bytes(ip, sizeof ip)) return false;
    return std::memchr(ip, 0, sizeof ip) != nullptr;
}

// Each record's fields in wire order: the one layout the decoder reads.
template <typename F> bool Fields(HqtrsDigestInfo& d, F read) {
    return read(d.group_count, d.member_count, d.message_count, d.window_size, d.ack_water_mark, d.date,
                d.lost_over_time_s);
}
template <typename F> bool Fields(HqtrsGroupInfo& g, F read) {
    return read(g.index, g.group_id, g.group_mode, g.svr_type, g.group_ip, g.data_port, g.control_port, g.inner_port,
                g.member_numer, g.msg_numer, g.chief_member_id);
}
template <typename F> bool Fields(HqtrsMemberInfo& m, F read) {
    return read(m.index, m.group_id, m.member_id, m.member_ip, m.member_port);
}
template <typename F> bool Fields(HqtrsMsgInfo& m, F read) { return read(m.index, m.group_id, m.msg_id, m.store_flag); }
template <typename F> bool Fields(HqtrsPartitionInfo& p, F read) { return read(p.unused, p.partition_id); }
template <typename F> bool Fields(HqtrsMasterReply& m, F read) {
    return read(m.mode, m.primary_member_id, m.grant_sec, m.grant_usec);
}

// Reads the record's fields from the body in order; out is written only when every field was
// read and `sound` accepts the record.
template <typename Record, typename Sound>
bool DecodeRecord(const uint8_t* body, std::size_t length, ByteOrder order, Record& out, Sound sound) {
    WireReader r(body, length);
    Record rec;
    // The && fold reads the fields left to right and stops at the first one that fails.
    const bool read = Fields(rec, [&r, order](auto&... field) { return (ReadField(r, field, order) && ...); });
    // The reader's own state is checked as well as each read's result; out stays untouched on any
    // failure because the fields went into the local rec.
    if (!read || !r.ok() || !sound(rec)) return false;
    out = rec;
    return true;
}

template <typename Record>
bool DecodeRecord(const uint8_t* body, std::size_t length, ByteOrder order, Record& out) {
    // With no check given, any record whose fields all read is accepted.
    return DecodeRecord(body, length, order, out, [](const Record&) { return true; });
}

}  // namespace

std::size_t BuildHqtrsRequest(uint8_t* buf, std::size_t cap, char own_order, uint8_t type, int32_t sequence,
                              int16_t own_group_id, int16_t own_member_id, int16_t own_group_index,
                              const void* payload, std::size_t payload_length) {
    // A payload longer than kThreadNameMax, or a nonzero length with no data, gives 0; so does a
    // buffer too small for header and payload, through w.ok().
    if (payload_length > kThreadNameMax || (payload_length && !payload)) return 0;
    VornHeader h;
    h.byte_order = own_order;
    h.type = type;
    h.sequence = sequence;
    h.src_group_id = own_group_id;
    h.src_member_id = own_member_id;
    h.src_member_index = -1;
    // Only master and switch requests carry the own group index and address group 0, member 0;
    // every other request sets all three of those fields to -1.
    const bool master = type == kHqMasterReq || type == kHqSwitchReq;
    h.src_group_index = master ? own_group_index : -1;
    h.dst_group_id = master ? 0 : -1;
    h.dst_member_id = master ? 0 : -1;
    h.payload_length = static_cast<int32_t>(payload_length);
    WireWriter w(buf, cap);
    WriteHeader(w, h);
    w.write_bytes(payload, payload_length);
    return w.ok() ? w.position() : 0;
}

bool DecodeDigest(const uint8_t* body, std::size_t length, HqtrsDigestInfo& out) {
    // every table is indexed by int16 and a member needs its own group and itself
    return length == kDigestBodySize &&
           DecodeRecord(body, length, ByteOrder::Big, out, [](const HqtrsDigestInfo& d) {
               // Besides the existing rule, window_size must lie in 0..kMaxWindowSize.
               return d.group_count > 0 && d.member_count > 0 && d.message_count >= 0 && d.window_size >= 0 &&
                      d.window_size <= kMaxWindowSize;
           });
}

bool DecodeGroup(const uint8_t* body, std::size_t length, HqtrsGroupInfo& out) {
    // A negative member count is refused, so MembersConsecutiveByGroup can count it as a loop
    // bound.
    return length == kGroupBodySize &&
           DecodeRecord(body, length, ByteOrder::Big, out, [](const HqtrsGroupInfo& g) { return g.member_numer >= 0; });
}

bool DecodeMember(const uint8_t* body, std::size_t length, HqtrsMemberInfo& out) {
    return length == kMemberBodySize && DecodeRecord(body, length, ByteOrder::Big, out);
}

bool DecodeMsg(const uint8_t* body, std::size_t length, HqtrsMsgInfo& out) {
    return length == kMsgBodySize && DecodeRecord(body, length, ByteOrder::Big, out);
}

bool DecodePartition(const uint8_t* body, std::size_t length, HqtrsPartitionInfo& out) {
    return length == kPartitionBodySize && DecodeRecord(body, length, ByteOrder::Big, out);
}

bool DecodeMasterReply(const uint8_t* body, std::size_t length, ByteOrder order, HqtrsMasterReply& out) {
    // Unlike the table records, a longer body is accepted; bytes past the last field are not read.
    return length >= kMasterBodyMin && DecodeRecord(body, length, order, out);
}

// No length check beyond the reader: the first four bytes give the id and anything after them is
// ignored.
bool DecodeThreadId(const uint8_t* body, std::size_t length, ByteOrder order, int32_t& out) {
    WireReader r(body, length);
    int32_t id = 0;
    if (!r.read(id, order)) return false;
    out = id;
    return true;
}

// Each group in table order claims the next member_numer member entries, which must all carry its
// group_id, and the table must end exactly there; for groups A with 2 and B with 1, members A,A,B
// pass, while A,B,A fails at the second entry.
bool MembersConsecutiveByGroup(const std::vector<HqtrsGroupInfo>& groups,
                               const std::vector<HqtrsMemberInfo>& members) {
    std::size_t next = 0;
    for (const HqtrsGroupInfo& g : groups) {
        for (int16_t i = 0; i < g.member_numer; ++i, ++next) {
            if (next >= members.size() || members[next].group_id != g.group_id) return false;
        }
    }
    return next == members.size();
}

}  // namespace VORN
}  // namespace OXA
