/*
 * Tests the little-endian binary codec. The first test checks the exact bytes of each writer
 * primitive and reads them back. Others check that strings are cut at a character boundary to fit
 * their 16-bit length prefix, that counts which overflow their prefix fail the writer, where the
 * reader's sticky failure flag leaves the position after each kind of failed read, and the header
 * that build_packet puts in front of a payload.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/binary_reader.h"
#include "common/binary_writer.h"
#include "common/packet.h"
#include "common/protocol/record_codec.h"

using namespace orvane;

TEST(BinaryWriter, PrimitivesAreLittleEndian) {
    BinaryWriter w;
    w.write_u8(0xAB);
    w.write_u16(0x1234);
    w.write_u32(0x89ABCDEF);
    w.write_u64(0x0102030405060708ULL);
    w.write_i64(-2);
    w.write_f32(1.0f);
    w.write_bool(true);
    w.write_bool(false);
    const std::vector<uint8_t> want = {
        0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
        0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x01, 0x00};
    EXPECT_EQ(w.data(), want);

    BinaryReader r(w.data());
    EXPECT_EQ(r.read_u8(), 0xAB);
    EXPECT_EQ(r.read_u16(), 0x1234);
    EXPECT_EQ(r.read_u32(), 0x89ABCDEFu);
    EXPECT_EQ(r.read_u64(), 0x0102030405060708ULL);
    EXPECT_EQ(r.read_i64(), -2);
    EXPECT_EQ(r.read_f32(), 1.0f);
    EXPECT_TRUE(r.read_bool());
    EXPECT_FALSE(r.read_bool());
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(BinaryWriter, LongStringsAreCutOnCharacterBoundary) {
    struct Case {
        const char* name;
        std::string input;
        size_t want_len;
    };
    std::string two_byte_across = std::string(65534, 'a') + "\xC3\xA9" + "tail";  // é spans 65534..65535
    // The cut lands inside a run of continuation bytes, and the case expects an empty string
    // rather than the leading 'a'.
    std::string all_continuation = "a" + std::string(70000, '\x80');
    const Case cases[] = {
        {"exactly 65535", std::string(65535, 'x'), 65535},
        {"65536 ascii", std::string(65536, 'x'), 65535},
        {"two-byte char across the cut", two_byte_across, 65534},
        {"only continuation bytes", all_continuation, 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        BinaryWriter w;
        w.write_string(c.input);
        // Each result is the 2-byte length prefix followed by exactly want_len bytes taken from
        // the start of the input.
        ASSERT_EQ(w.size(), 2 + c.want_len) << c.name;
        // The prefix is read back with the low byte first.
        EXPECT_EQ(w.data()[0] | (w.data()[1] << 8), static_cast<int>(c.want_len)) << c.name;
        EXPECT_EQ(0, std::memcmp(w.data().data() + 2, c.input.data(), c.want_len)) << c.name;
    }
}

TEST(BinaryWriter, CountsThatDoNotFitTheirPrefixFailTheWriter) {
    struct Case {
        const char* name;
        void (*write)(BinaryWriter&);
        bool ok;
    };
    // Each prefix width is tested at its boundary: the largest value that fits passes, and one
    // more fails the writer. The wire::put vectors carry a 16-bit count, so 65535 elements fit and
    // 65536 do not.
    const Case cases[] = {
        {"u8 255", [](BinaryWriter& w) { w.write_count<uint8_t>(255); }, true},
        {"u8 256", [](BinaryWriter& w) { w.write_count<uint8_t>(256); }, false},
        {"u16 65535", [](BinaryWriter& w) { w.write_count<uint16_t>(65535); }, true},
        {"u16 65536", [](BinaryWriter& w) { w.write_count<uint16_t>(65536); }, false},
        {"u32 2^32", [](BinaryWriter& w) { w.write_count<uint32_t>(uint64_t{1} << 32); }, false},
        {"65535 bytes", [](BinaryWriter& w) { wire::put(w, std::vector<uint8_t>(65535)); }, true},
        {"list of 65535 ids", [](BinaryWriter& w) { wire::put(w, std::vector<uint32_t>(65535)); }, true},
        {"list of 65536 ids", [](BinaryWriter& w) { wire::put(w, std::vector<uint32_t>(65536)); }, false},
        {"list of 65536 strings", [](BinaryWriter& w) { wire::put(w, std::vector<std::string>(65536)); }, false},
    };
    for (const Case& c : cases) {
        BinaryWriter w;
        c.write(w);
        EXPECT_EQ(!w.failed(), c.ok) << c.name;
        // A refused count writes nothing of its list, so nothing wraps silently.
        if (!c.ok) {
            EXPECT_EQ(w.size(), 0u) << c.name;
        }
    }
}

TEST(BinaryReader, FailedReadsAndWhatFollows) {
    // read_u32 with 3 bytes left: flag set, 0, position kept; a later u8 still reads.
    const std::vector<uint8_t> three = {1, 2, 3};
    BinaryReader r(three);
    EXPECT_EQ(r.read_u32(), 0u);
    EXPECT_TRUE(r.failed());
    // A read that does not fit consumes nothing.
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(r.read_u8(), 1);
    EXPECT_EQ(r.position(), 1u);
    // The u8 read succeeds and returns its value, but the flag stays set.
    EXPECT_TRUE(r.failed());  // sticky

    // String prefix longer than what remains: empty, position just behind the prefix.
    const std::vector<uint8_t> short_str = {0x05, 0x00, 0x41, 0x42};
    BinaryReader s(short_str);
    EXPECT_EQ(s.read_string(), "");
    EXPECT_TRUE(s.failed());
    // The prefix asks for 5 bytes while only 2 remain, so only the two prefix bytes are consumed.
    EXPECT_EQ(s.position(), 2u);

    // After a failure a string read consumes its prefix and returns empty.
    const std::vector<uint8_t> ok_str = {0x02, 0x00, 0x41, 0x42};
    BinaryReader t(ok_str);
    // fail() sets the flag before any read.
    t.fail();
    EXPECT_EQ(t.read_string(), "");
    EXPECT_EQ(t.position(), 2u);

    // Fewer than 2 bytes for the prefix: position stays.
    const std::vector<uint8_t> one = {0x01};
    BinaryReader u(one);
    EXPECT_EQ(u.read_string(), "");
    EXPECT_EQ(u.position(), 0u);

    // Zero-length byte array is a success.
    const std::vector<uint8_t> zero = {0, 0, 0, 0};
    BinaryReader v(zero);
    EXPECT_TRUE(v.read_bytes().empty());
    EXPECT_FALSE(v.failed());

    // Byte array longer than the input.
    const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 1};
    BinaryReader x(huge);
    EXPECT_TRUE(x.read_bytes().empty());
    EXPECT_TRUE(x.failed());
    // The 4-byte length is consumed even though its data is missing, which leaves the last byte
    // unread.
    EXPECT_EQ(x.position(), 4u);

    // read_raw leaves the buffer untouched on failure.
    uint8_t buf[4] = {9, 9, 9, 9};
    BinaryReader y(three);
    y.read_raw(buf, 4);
    EXPECT_TRUE(y.failed());
    EXPECT_EQ(buf[0], 9);

    // Any nonzero byte is true.
    const std::vector<uint8_t> two = {0x02};
    BinaryReader z(two);
    EXPECT_TRUE(z.read_bool());
}

TEST(BinaryReader, StringsKeepEmbeddedZeroBytes) {
    BinaryWriter w;
    w.write_string(std::string("alice\0x", 7));
    BinaryReader r(w.data());
    EXPECT_EQ(r.read_string(), std::string("alice\0x", 7));
}

TEST(BuildPacket, HeaderLayout) {
    BinaryWriter empty;
    // The header holds the payload length in 4 bytes and the 16-bit type low byte first, followed
    // by two bytes that are the same in both cases.
    EXPECT_EQ(build_packet(0x0100, empty), (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x01, 6, 0}));

    BinaryWriter w;
    w.write_raw(reinterpret_cast<const uint8_t*>("abc"), 3);
    const auto p = build_packet(0x0301, w);
    EXPECT_EQ(p, (std::vector<uint8_t>{3, 0, 0, 0, 0x01, 0x03, 0x06, 0x00, 'a', 'b', 'c'}));
    // build_packet reads the writer without draining it.
    EXPECT_EQ(w.size(), 3u);  // writer unchanged
}
