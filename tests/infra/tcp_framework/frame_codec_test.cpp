/*
 * Checks the frame codec against a reference built independently of it. The packers must produce
 * frames whose bytes match that reference exactly. The reference frame is a head mark, version and
 * type, then big-endian message id, request id and body length, byte 20, seven zero bytes, a
 * big-endian CRC, the body and a tail mark. The CRC is zlib's CRC-32 over the 28-byte header image
 * with the three fields little-endian. parse_header, check_package and the header swaps must
 * accept these frames and reject changed ones, and calc_crc32 must agree with zlib on every input
 * tried.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "infra/tcp_framework/client/Package.h"

using namespace tcp_framework::client;

namespace {

using Bytes = std::vector<uint8_t>;

// On the heap because the buffer holds a whole largest frame: 2097118 body bytes plus 34 bytes of
// framing make 2097152.
std::unique_ptr<PackageBuffer> fresh_buffer() { return std::make_unique<PackageBuffer>(); }  // zeroed

// Copies only the first total_length bytes, so bytes a longer earlier frame left behind in the
// buffer never enter a comparison.
Bytes frame_of(const PackageBuffer& b) { return Bytes(b.data, b.data + b.total_length); }

// zlib's crc32 seeded with 0 serves as the independent reference for calc_crc32.
uint32_t zlib_crc(const void* p, std::size_t n) {
    return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// Most significant byte first: put_be(v, 0xF0001, 4) appends 00 0F 00 01, as in the login frame.
void put_be(Bytes& v, uint64_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Least significant byte first, the byte order the CRC image uses for its fields.
void put_le(Bytes& v, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Reference frame built independently of the codec: CRC over the
// little-endian image from zlib, big-endian fields on the wire.
Bytes reference_frame(uint8_t type, uint32_t msg, uint64_t req, const Bytes& body, uint8_t byte20) {
    // The CRC image is 4 + 4 + 8 + 4 + 1 + 7 = 28 bytes, with the numeric fields little-endian.
    Bytes image = {0xEF, 0xEF, 0x01, type};
    put_le(image, msg, 4);
    put_le(image, req, 8);
    put_le(image, body.size(), 4);
    image.push_back(byte20);
    image.insert(image.end(), 7, 0);
    const uint32_t crc = zlib_crc(image.data(), image.size());
    // The wire repeats the image with the fields big-endian, puts the CRC at bytes 28..31 and
    // follows it with the body and tail, so a frame is 34 bytes plus the body.
    Bytes f = {0xEF, 0xEF, 0x01, type};
    put_be(f, msg, 4);
    put_be(f, req, 8);
    put_be(f, body.size(), 4);
    f.push_back(byte20);
    f.insert(f.end(), 7, 0);
    put_be(f, crc, 4);
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(0xFE);
    f.push_back(0xFE);
    return f;
}

// Only the status counts; the parsed header is thrown away.
PackageStatus check_wire(const Bytes& wire) {
    PackageHeader h;
    return parse_header(wire.data(), wire.size(), h);
}

}  // namespace

// A login request with message 0xF0001, request 5, no body and flag 1. The expected CRC 0x60CAA095
// at bytes 28..31 is also recomputed below from the little-endian image, by zlib and by
// calc_crc32.
TEST(FrameGolden, LoginRequestIsByteExact) {
    auto buf = fresh_buffer();
    ASSERT_EQ(0, pack_request(*buf, 0xf0001, 5, nullptr, 0, 1));
    const Bytes expected = {0xEF, 0xEF, 0x01, 0x01, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x60, 0xCA, 0xA0, 0x95, 0xFE, 0xFE};
    EXPECT_EQ(34u, buf->total_length);
    EXPECT_EQ(expected, frame_of(*buf));
    const uint8_t image[28] = {0xEF, 0xEF, 0x01, 0x01, 0x01, 0x00, 0x0F, 0x00, 0x05, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(0x60CAA095u, zlib_crc(image, sizeof image));
    EXPECT_EQ(0x60CAA095u, calc_crc32(image, sizeof image));
}

// The heartbeat packer writes no byte 20 of its own, so it carries whatever the buffer already
// held: 1 after the login request, 0 in a fresh buffer.
TEST(FrameGolden, HeartbeatKeepsByte20OfThePreviousFrame) {
    auto buf = fresh_buffer();
    ASSERT_EQ(0, pack_request(*buf, 0xf0001, 5, nullptr, 0, 1));
    ASSERT_EQ(0, pack_heartbeat(*buf));
    EXPECT_EQ(reference_frame(15, 0, 0, {}, 1), frame_of(*buf));
    EXPECT_EQ(1, buf->data[20]);
    EXPECT_EQ(PackageStatus::OK, check_wire(frame_of(*buf)));

    auto fresh = fresh_buffer();
    ASSERT_EQ(0, pack_heartbeat(*fresh));
    EXPECT_EQ(reference_frame(15, 0, 0, {}, 0), frame_of(*fresh));
    EXPECT_EQ(34u, fresh->total_length);
    EXPECT_NE(frame_of(*buf), frame_of(*fresh));  // byte 20 is under the CRC
}

// The request id 0xFFFFFFFFFFFFFFFF and 0x0102030405060708 make any wrong byte swap of the 64-bit
// field show up.
TEST(FrameGolden, PackersMatchTheReferenceAndRoundTrip) {
    std::mt19937 rng(7);
    Bytes body(300);
    for (auto& b : body) b = static_cast<uint8_t>(rng());
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t msg;
        uint64_t req;
        std::size_t len;
        uint8_t flag;
    } cases[] = {
        {"request", 1, 0x20001, 0x0102030405060708ull, 300, 1},
        {"request sync", 1, 0xf0002, 77, 1, 0},
        {"response", 2, 0x500, 0xFFFFFFFFFFFFFFFFull, 17, 1},
        {"push", 4, 0x22010, 9, 128, 0xAA},  // push keeps byte 20: prefill it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buf = fresh_buffer();
        const Bytes b(body.begin(), body.begin() + c.len);
        int rc = -2;
        switch (c.type) {
            case 1: rc = pack_request(*buf, c.msg, c.req, b.data(), c.len, c.flag); break;
            case 2: rc = pack_response(*buf, c.msg, c.req, c.flag, b.data(), c.len); break;
            // pack_push takes no flag, so byte 20 is set beforehand to the value the reference
            // expects.
            case 4:
                buf->data[20] = c.flag;
                rc = pack_push(*buf, c.msg, c.req, b.data(), c.len);
                break;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(reference_frame(c.type, c.msg, c.req, b, c.flag), frame_of(*buf));

        PackageHeader h;
        // Only the 32 header bytes are passed, since the header check needs no body.
        ASSERT_EQ(PackageStatus::OK, parse_header(buf->data, 32, h));
        EXPECT_EQ(c.type, h.content_type);
        EXPECT_EQ(c.msg, h.message_id);
        EXPECT_EQ(c.req, h.request_id);
        EXPECT_EQ(c.len, h.body_length);
        EXPECT_EQ(c.flag, h.async_flag);
    }
}

// The first frame is 34 + 64 = 98 bytes long and the second is 34 + 3 = 37. Byte 37 is body byte 5
// of the first frame and keeps its 0x55.
TEST(FrameGolden, ShorterFrameOverwritesOnlyItsOwnBytes) {
    auto buf = fresh_buffer();
    Bytes big(64, 0x55);
    ASSERT_EQ(0, pack_request(*buf, 1, 1, big.data(), 64, 1));
    ASSERT_EQ(0, pack_request(*buf, 2, 2, big.data(), 3, 0));
    EXPECT_EQ(37u, buf->total_length);
    EXPECT_EQ(reference_frame(1, 2, 2, Bytes(3, 0x55), 0), frame_of(*buf));
    EXPECT_EQ(0x55, buf->data[37]);  // left over from the longer frame, never sent
}

// The largest body fills PACKAGE_BUFFER_SIZE exactly, with the tail mark in its last two bytes.
TEST(FrameLimits, LargestBodyFitsAndOneMoreIsRefused) {
    auto buf = fresh_buffer();
    Bytes body(PACKAGE_MAX_BODY_LENGTH + 1, 0x33);
    EXPECT_EQ(2097118u, PACKAGE_MAX_BODY_LENGTH);
    ASSERT_EQ(0, pack_request(*buf, 1, 2, body.data(), PACKAGE_MAX_BODY_LENGTH, 1));
    EXPECT_EQ(PACKAGE_BUFFER_SIZE, buf->total_length);
    EXPECT_EQ(0xFE, buf->data[PACKAGE_BUFFER_SIZE - 1]);
    EXPECT_EQ(0xFE, buf->data[PACKAGE_BUFFER_SIZE - 2]);

    // The copy shows that every refused call below, including a null body with length 5, leaves
    // the whole buffer untouched.
    auto before = std::make_unique<PackageBuffer>(*buf);
    EXPECT_EQ(PACK_REFUSED, pack_request(*buf, 1, 2, body.data(), PACKAGE_MAX_BODY_LENGTH + 1, 1));
    EXPECT_EQ(PACK_REFUSED, pack_response(*buf, 1, 2, 1, body.data(), 0xFFFFFFFFu));
    EXPECT_EQ(PACK_REFUSED, pack_push(*buf, 1, 2, body.data(), PACKAGE_MAX_BODY_LENGTH + 1));
    EXPECT_EQ(PACK_REFUSED, pack_request(*buf, 1, 2, nullptr, 5, 1));
    EXPECT_EQ(0, std::memcmp(before.get(), buf.get(), sizeof(PackageBuffer)));
}

// A sender's stack frame holds the same bytes the connection's buffer would, up to its last
// byte, and refuses a body one byte longer (the sender then packs into the buffer).
TEST(FrameLimits, AStackFrameHoldsTheBufferFramesBytesUpToItsSize) {
    // The largest body a SmallFrame holds is its data size minus the fixed framing. The lengths
    // tried include 0 and both sides of that edge.
    const uint32_t largest = static_cast<uint32_t>(sizeof(SmallFrame{}.data) - PACKAGE_FRAME_OVERHEAD);
    Bytes body(largest + 1);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + 1);
    auto buf = fresh_buffer();
    for (uint32_t len : {0u, 1u, 60u, 333u, largest - 1, largest}) {
        SmallFrame small{};
        ASSERT_EQ(0, pack_request_to(small, 0x20001, 0x1122334455667788ull, body.data(), len, 1)) << len;
        ASSERT_EQ(0, pack_request(*buf, 0x20001, 0x1122334455667788ull, body.data(), len, 1)) << len;
        ASSERT_EQ(buf->total_length, small.total_length) << len;
        EXPECT_EQ(0, std::memcmp(buf->data, small.data, small.total_length)) << len;
    }
    SmallFrame small{};
    EXPECT_EQ(PACK_REFUSED, pack_request_to(small, 1, 2, body.data(), largest + 1, 1));
    EXPECT_EQ(PACK_REFUSED, pack_request_to(small, 1, 2, nullptr, 5, 1));
    // A refused pack leaves total_length at the 0 the zeroed frame began with.
    EXPECT_EQ(0u, small.total_length);
}

// Lengths 0..80 cover every short run, 200 random lengths under 5000 cover mid sizes, and 65536
// covers a large one. The 70000 bytes leave room for an offset of up to 15.
TEST(FrameCrc, MatchesZlibOnRandomInputs) {
    std::mt19937_64 rng(12345);
    Bytes data(70000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 5000);
    lengths.push_back(65536);
    for (std::size_t n : lengths) {
        const std::size_t off = rng() % 16;  // unaligned starts too
        ASSERT_EQ(zlib_crc(data.data() + off, n), calc_crc32(data.data() + off, n)) << "length " << n;
    }
}

// 0xCBF43926 is the standard CRC-32 check value for "123456789". An empty range, even from a null
// pointer, gives 0, as zlib's crc32 seeded with 0 does.
TEST(FrameCrc, CheckValueAndEmptyRange) {
    EXPECT_EQ(0xCBF43926u, calc_crc32("123456789", 9));
    EXPECT_EQ(0u, calc_crc32("x", 0));
    EXPECT_EQ(0u, calc_crc32(nullptr, 0));
}

// Flips in the marks, the version and the CRC bytes themselves also come back as CRC_ERROR,
// because the marks and version are covered by the CRC.
TEST(FrameCheck, EverySingleBitFlipIsRejected) {
    auto buf = fresh_buffer();
    const Bytes body = {1, 2, 3};
    ASSERT_EQ(0, pack_request(*buf, 0x20001, 0x1122334455667788ull, body.data(), 3, 1));
    const Bytes good = frame_of(*buf);
    ASSERT_EQ(PackageStatus::OK, check_wire(good));
    for (int byte = 0; byte < 32; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes bad = good;
            bad[byte] ^= static_cast<uint8_t>(1u << bit);
            // every flip of the request type 1 leaves the known types, and the type is judged first
            const PackageStatus want =
                byte == 3 ? PackageStatus::UNKNOWN_CONTENT_TYPE : PackageStatus::CRC_ERROR;
            EXPECT_EQ(want, check_wire(bad)) << "byte " << byte << " bit " << bit;
        }
    }
}

// Random headers, every byte under the CRC varied (the reserved ones too), each judged from
// the wire bytes and from the swapped header, and packed: all against zlib.
TEST(FrameCheck, RandomHeadersAgreeWithZlibOnBothChecksAndThePacker) {
    // The header is random apart from byte 3, which is set to one of the four accepted content
    // types. The wire is built by reversing the three little-endian fields, so it goes through the
    // same swap the codec makes.
    std::mt19937_64 rng(20261214);
    const uint8_t types[] = {1, 2, 4, 15};
    auto buf = fresh_buffer();
    for (int i = 0; i < 2000; ++i) {
        Bytes image(28);
        for (auto& b : image) b = static_cast<uint8_t>(rng());
        image[3] = types[rng() % 4];
        const uint32_t crc = zlib_crc(image.data(), 28);
        Bytes wire = image;
        std::reverse(wire.begin() + 4, wire.begin() + 8);  // message id, request id and length big-endian
        std::reverse(wire.begin() + 8, wire.begin() + 16);
        std::reverse(wire.begin() + 16, wire.begin() + 20);
        put_be(wire, crc, 4);
        PackageHeader h;
        ASSERT_EQ(PackageStatus::OK, parse_header(wire.data(), wire.size(), h)) << i;
        ASSERT_EQ(PackageStatus::OK, check_package(h)) << i;
        // The bit falls within the 28 bytes the CRC covers, never within the CRC bytes themselves.
        const int bit = static_cast<int>(rng() % (28 * 8));
        if (bit / 8 != 3) {  // a flip of the type is judged as the type
            Bytes bad = wire;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            ASSERT_EQ(PackageStatus::CRC_ERROR, parse_header(bad.data(), bad.size(), h)) << i << " bit " << bit;
            ASSERT_EQ(PackageStatus::CRC_ERROR, check_package(h)) << i << " bit " << bit;
        }
        // the packer over the same fields (a short body: the length field is the packer's)
        std::memcpy(buf->data + 20, image.data() + 20, 8);
        uint32_t msg = 0;
        uint64_t req = 0;
        std::memcpy(&msg, image.data() + 4, 4);
        std::memcpy(&req, image.data() + 8, 8);
        const Bytes body(rng() % 40, 0x5A);
        // Bytes 20..27 were copied into the buffer just before this call, and byte 20 is also
        // passed as the flag. The check below shows that the packer keeps the reserved bytes
        // 21..27 already in the buffer and that its CRC covers them.
        ASSERT_EQ(0, pack_request(*buf, msg, req, body.data(), static_cast<uint32_t>(body.size()), image[20]));
        Bytes packed_image(buf->data, buf->data + 28);
        std::reverse(packed_image.begin() + 4, packed_image.begin() + 8);
        std::reverse(packed_image.begin() + 8, packed_image.begin() + 16);
        std::reverse(packed_image.begin() + 16, packed_image.begin() + 20);
        // The CRC is read big-endian from bytes 28..31 and compared with zlib over the packed
        // header turned back into the little-endian image.
        const uint32_t packed_crc = uint32_t(buf->data[28]) << 24 | uint32_t(buf->data[29]) << 16 |
                                    uint32_t(buf->data[30]) << 8 | buf->data[31];
        ASSERT_EQ(zlib_crc(packed_image.data(), 28), packed_crc) << i;
        ASSERT_EQ(0, std::memcmp(packed_image.data() + 20, image.data() + 20, 8)) << i;
    }
}

// The type is judged before the CRC, so type 3 is refused even with a valid CRC. Of the types
// tried, only 1, 2, 4 and 15 pass.
TEST(FrameCheck, ContentType3IsUnknownWhateverItsCrc) {
    Bytes with_valid_crc = reference_frame(3, 1, 1, {}, 0);
    Bytes with_bad_crc = with_valid_crc;
    with_bad_crc[31] ^= 0x10;
    EXPECT_EQ(PackageStatus::UNKNOWN_CONTENT_TYPE, check_wire(with_valid_crc));
    EXPECT_EQ(PackageStatus::UNKNOWN_CONTENT_TYPE, check_wire(with_bad_crc));
    for (uint8_t t : {0, 5, 14, 16, 255}) {
        EXPECT_EQ(PackageStatus::UNKNOWN_CONTENT_TYPE, check_wire(reference_frame(t, 1, 1, {}, 0))) << int(t);
    }
    for (uint8_t t : {1, 2, 4, 15}) {
        EXPECT_EQ(PackageStatus::OK, check_wire(reference_frame(t, 1, 1, {}, 0))) << int(t);
    }
}

TEST(FrameCheck, MarksAndVersionAreNotJudged) {
    // head mark and version are under the CRC: rebuild it with the odd values
    Bytes f = reference_frame(2, 9, 9, {7}, 1);
    // The image is rebuilt from the wire bytes by swapping the fields back to little-endian, so
    // that the odd head mark and version can be put under a fresh CRC.
    Bytes image(28);
    std::memcpy(image.data(), f.data(), 28);
    image[0] = 0x00;
    image[2] = 0x07;
    std::swap(image[4], image[7]);  // message id back to little-endian
    std::swap(image[5], image[6]);
    for (int i = 0; i < 4; ++i) std::swap(image[8 + i], image[15 - i]);
    std::swap(image[16], image[19]);
    std::swap(image[17], image[18]);
    const uint32_t crc = zlib_crc(image.data(), 28);
    f[0] = 0x00;
    f[2] = 0x07;
    f[28] = static_cast<uint8_t>(crc >> 24);
    f[29] = static_cast<uint8_t>(crc >> 16);
    f[30] = static_cast<uint8_t>(crc >> 8);
    f[31] = static_cast<uint8_t>(crc);
    // Neither the changed head mark, the changed version nor the broken tail makes the header
    // check fail.
    f[f.size() - 1] = 0x00;  // tail is the reader's business
    EXPECT_EQ(PackageStatus::OK, check_wire(f));
}

// header_ntoh turns the raw wire header into host values that check_package accepts. header_hton
// then gives back the exact wire bytes.
TEST(FrameCheck, HeaderSwapIsItsOwnInverse) {
    auto buf = fresh_buffer();
    ASSERT_EQ(0, pack_request(*buf, 0xA1B2C3D4u, 0x0102030405060708ull, nullptr, 0, 1));
    PackageHeader h;
    std::memcpy(&h, buf->data, 32);
    header_ntoh(h);
    EXPECT_EQ(0xA1B2C3D4u, h.message_id);
    EXPECT_EQ(0x0102030405060708ull, h.request_id);
    EXPECT_EQ(0u, h.body_length);
    EXPECT_EQ(PackageStatus::OK, check_package(h));
    header_hton(h);
    EXPECT_EQ(0, std::memcmp(&h, buf->data, 32));
}

TEST(FrameCheck, ShortInputIsRefusedWithoutReadingPastIt) {
    auto buf = fresh_buffer();
    ASSERT_EQ(0, pack_heartbeat(*buf));
    // exact-size heap copies so AddressSanitizer sees any over-read
    for (std::size_t n : {0u, 1u, 31u}) {
        // One spare byte keeps the n = 0 case from making a zero-size allocation, while any read
        // past n bytes still lands outside the copied data.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[n + 1]);
        std::memcpy(bytes.get(), buf->data, n);
        PackageHeader h;
        // Filling the header with 0x5A first shows that a refused parse still sets crc to 0.
        std::memset(&h, 0x5A, sizeof h);
        EXPECT_EQ(PackageStatus::INVALID_PACKAGE, parse_header(bytes.get(), n, h)) << n;
        EXPECT_EQ(0u, h.crc);
    }
    PackageHeader h;
    EXPECT_EQ(PackageStatus::INVALID_PACKAGE, parse_header(nullptr, 32, h));
    std::unique_ptr<uint8_t[]> exact(new uint8_t[32]);
    std::memcpy(exact.get(), buf->data, 32);
    EXPECT_EQ(PackageStatus::OK, parse_header(exact.get(), 32, h));
}

// Codes 0..4 and 9 have names of their own. 5, -1 and 1005 fall back to UNKNOWN_ERROR, through
// both the int and the enum overload.
TEST(FrameNames, StatusNames) {
    const std::pair<int, const char*> table[] = {
        {0, "OK"},           {1, "INVALID_PACKAGE"},     {2, "UNKNOWN_CONTENT_TYPE"},
        {3, "CRC_ERROR"},    {4, "INVALID_SESSION_ID"},  {9, "PACK_TAIL_NOT_FOUND"},
        {5, "UNKNOWN_ERROR"}, {-1, "UNKNOWN_ERROR"},     {1005, "UNKNOWN_ERROR"},
    };
    for (const auto& row : table) {
        EXPECT_STREQ(row.second, status_name(row.first)) << row.first;
        EXPECT_STREQ(row.second, status_name(static_cast<PackageStatus>(row.first))) << row.first;
    }
}

// Each mark writer returns the 2 bytes it wrote, so calls can be chained by offset.
TEST(FrameMarks, WriteMarksReturnTheirSize) {
    uint8_t out[4] = {0, 0, 0, 0};
    EXPECT_EQ(2, write_head_mark(out));
    EXPECT_EQ(2, write_tail_mark(out + 2));
    EXPECT_EQ(0xEF, out[0]);
    EXPECT_EQ(0xEF, out[1]);
    EXPECT_EQ(0xFE, out[2]);
    EXPECT_EQ(0xFE, out[3]);
}

// 17 bytes give 16 cells on the first line and one on the second. The layout is the title with the
// length in brackets, a dashed line, the rows, then a newline and a closing dashed line.
TEST(FrameHexDump, PrintsTitleLengthAndSixteenBytesPerLine) {
    uint8_t data[17];
    for (int i = 0; i < 17; ++i) data[i] = static_cast<uint8_t>(i * 15);
    testing::internal::CaptureStdout();
    hex_dump("frame", data, 17);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected = "frame[17]\n-----------------------------\n";
    for (int i = 0; i < 17; ++i) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "0x%02x,", data[i]);
        expected += cell;
        if (i == 15) expected += "\n";
    }
    expected += "\n-----------------------------\n";
    EXPECT_EQ(expected, out);
}
