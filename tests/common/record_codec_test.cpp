// The record engine's adapters, on small records made for the test.
#include <gtest/gtest.h>

#include "common/protocol/record_codec.h"
#include "tests/support/wire_bytes.h"

namespace orvane::testrec {

// The end_check after name makes topic optional. Inner's least wire size is therefore 4 + 2 bytes:
// the id and the name's u16 length.
struct Inner {
    uint32_t id = 0;
    std::string name;
    std::string topic;
};
ORVANE_DECLARE_RECORD(Inner);
ORVANE_RECORD(Inner, f(&R::id), f(&R::name), end_check(), f(&R::topic))

struct Plain {
    uint8_t a = 0;
    uint16_t b = 0;
    uint64_t c = 0;
    int64_t d = 0;
    std::string s;
    std::vector<uint8_t> blob;
    SessionToken token;
    std::vector<uint32_t> ids;
};
ORVANE_DECLARE_RECORD(Plain);
// Plain has no end check, so every field is required. Its least size is the sum checked in the
// min-size test below.
ORVANE_RECORD(Plain, f(&R::a), f(&R::b), f(&R::c), f(&R::d), f(&R::s), f(&R::blob), f(&R::token), f(&R::ids))

struct Lists {
    std::vector<uint32_t> capped;
    std::vector<std::string> small;
    std::vector<Inner> inners;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> key;
};
ORVANE_DECLARE_RECORD(Lists);
// Wire layout: a u32 count capped at 3, a u8 count of strings, a u16 count of Inner, a u32 byte
// length capped at 4, then a u16 byte length. An all-empty record is 4 + 1 + 2 + 4 + 2 = 13 bytes.
ORVANE_RECORD(Lists, list<uint32_t, 3>(&R::capped), list<uint8_t>(&R::small), f(&R::inners),
              bytes_capped<4>(&R::payload), short_bytes(&R::key))

struct Tails {
    uint32_t id = 0;
    uint64_t when_ms = 0;
    std::string note;
    uint32_t last = 0;
};
ORVANE_DECLARE_RECORD(Tails);
// A record may end after id. Each if_width field is read only when its full width remains. With 7
// bytes after id, when_ms (8 bytes) is skipped and the bytes are read as the note. The 3 bytes
// left then cannot hold last (4 bytes), so they are left unread.
ORVANE_RECORD(Tails, f(&R::id), end_check(), if_width(&R::when_ms), f(&R::note), if_width(&R::last))

struct Loose {
    uint32_t id = 0;
    bool flag = false;
    std::string text;
    uint8_t byte = 0;
};
ORVANE_DECLARE_RECORD(Loose);
// Fields inside unchecked are read best-effort: a value cut short is left empty and decoding still
// succeeds. Only id is required.
ORVANE_RECORD(Loose, f(&R::id), unchecked(f(&R::flag), f(&R::text), f(&R::byte)))

struct Shaped {
    bool success = false;
    std::string message;
    uint64_t item = 0;
    uint32_t wide = 0;
    bool x = false, y = false, z = false;
};
ORVANE_DECLARE_RECORD(Shaped);
// item is written only when success is true. wide travels as a u16. x, y and z pack into one byte
// from bit 0 up, so x and z true give 0x05.
ORVANE_RECORD(Shaped, f(&R::success), f(&R::message), when(&R::success, f(&R::item)), as<uint16_t>(&R::wide),
              bits(&R::x, &R::y, &R::z))

}  // namespace orvane::testrec

using namespace orvane;
using namespace orvane::testrec;
using orvane::test::cat;
using orvane::test::from_bytes;
using orvane::test::to_bytes;

TEST(RecordCodec, PlainFieldsInOrder) {
    Plain p;
    p.a = 1;
    p.b = 0x0203;
    p.c = 4;
    p.d = -1;
    p.s = "hi";
    p.blob = {9};
    p.token.bytes.fill(0xAA);
    p.ids = {7, 8};
    // Byte map: a is 1; b is 0x0203 little-endian as 3, 2; c is 8 bytes; d = -1 is eight 0xFF. s
    // is a u16 length then "hi", blob a u32 length then 9, then the token's 16 bytes, then ids as
    // a u16 count and two u32s.
    auto want = cat({{1, 3, 2, 4, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(8, 0xFF), {2, 0, 'h', 'i', 1, 0, 0, 0, 9},
                     std::vector<uint8_t>(16, 0xAA), {2, 0, 7, 0, 0, 0, 8, 0, 0, 0}});
    EXPECT_EQ(to_bytes(p), want);
    Plain q;
    ASSERT_TRUE(from_bytes(want, q));
    EXPECT_EQ(to_bytes(q), want);
    // Plain has no end check, so it has no optional tail.
    EXPECT_FALSE(wire_has_tail(&p));
}

TEST(RecordCodec, ListCountsAndCaps) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
    };
    const std::vector<uint8_t> rest = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // empty lists/arrays after
    const Case cases[] = {
        {"u32 count at cap", cat({{3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}), true},
        {"u32 count over cap with bytes to spare", cat({{4, 0, 0, 0}, std::vector<uint8_t>(40, 0)}), false},
        {"u32 count larger than what remains", {2, 0, 0, 0, 1, 0, 0, 0}, false},
        {"zero count with nothing after", {0, 0, 0, 0}, false},  // later fields still required
        {"all empty", cat({{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}), true},
        {"u8 count of strings", cat({{0, 0, 0, 0, 1, 1, 0, 'x', 0, 0}, {0, 0, 0, 0, 0, 0}}), true},
        {"capped bytes over cap", cat({{0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}, std::vector<uint8_t>(5, 1), {0, 0}}), false},
        {"short bytes", cat({{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 5, 6}}), true},
    };
    for (const auto& c : cases) {
        Lists l;
        EXPECT_EQ(from_bytes(c.input, l), c.ok) << c.name;
    }
    (void)rest;
    Lists big;
    std::vector<uint8_t> over = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The reader sees only the first 4 bytes. capped reads count 0, and small's u8 count then
    // finds no byte left.
    BinaryReader r(over.data(), 4);  // count 0 u32 then nothing: the next list count fails
    EXPECT_FALSE(deserialize(r, big));
}

TEST(RecordCodec, HostileCountFailsBeforeAllocating) {
    // u16 count 3 with only 2 bytes left: the reader is marked failed.
    std::vector<uint8_t> in = {3, 0, 1, 2};
    BinaryReader r(in);
    std::vector<uint32_t> v;
    // The count is checked against the remaining bytes before the vector grows. So v stays empty
    // and the reader is marked failed.
    EXPECT_FALSE((wire::get_list<uint16_t, 0>(r, v)));
    EXPECT_TRUE(r.failed());
    EXPECT_TRUE(v.empty());
    // A capped u32 count fails without marking the reader.
    std::vector<uint8_t> capped = {9, 0, 0, 0};
    BinaryReader c(capped);
    // Count 9 is over the cap of 8 and is refused, but failed() stays false. The return value is
    // the only sign of this refusal.
    EXPECT_FALSE((wire::get_list<uint32_t, 8>(c, v)));
    EXPECT_FALSE(c.failed());
}

TEST(RecordCodec, ListCountMustFitTheBytesAtTheLeastElementSize) {
    // Least wire sizes: fields up to the first optional tail.
    EXPECT_EQ(wire_min_size(static_cast<const Plain*>(nullptr)), 1u + 2 + 8 + 8 + 2 + 4 + 16 + 2);
    EXPECT_EQ(wire_min_size(static_cast<const Inner*>(nullptr)), 4u + 2);
    EXPECT_EQ(wire_min_size(static_cast<const Tails*>(nullptr)), 4u);
    EXPECT_EQ(wire_min_size(static_cast<const Shaped*>(nullptr)), 1u + 2 + 2 + 1);

    // Each element takes at least 6 bytes: a count the bytes left cannot hold
    // at that size is refused before any room is taken.
    const uint16_t count = 6000;
    std::vector<uint8_t> in = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
    in.resize(2 + count, 0);
    BinaryReader r(in);
    std::vector<Inner> v;
    EXPECT_FALSE((wire::get_list<uint16_t, 0>(r, v)));
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(v.capacity(), 0u);

    // Well-formed lists still read whole, into a list that had other elements.
    std::vector<Inner> three = {{1, "a", "x"}, {2, "b", "y"}, {3, "c", "z"}};
    BinaryWriter w;
    wire::put(w, three);
    BinaryReader ok(w.data());
    // back starts with 7 elements. The read replaces them, so the size becomes 3, not 10.
    std::vector<Inner> back(7);
    // The cap argument is 0 here and three elements still read, so 0 sets no limit on the count.
    ASSERT_TRUE((wire::get_list<uint16_t, 0>(ok, back)));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].topic, "z");
}

TEST(RecordCodec, EndAndWidthChecks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
        uint64_t when_ms;
        std::string note;
        uint32_t last;
    };
    const Case cases[] = {
        {"ends after id", {1, 0, 0, 0}, true, 0, "", 0},
        {"7 bytes: width check skips, then the bytes are the note", {1, 0, 0, 0, 2, 0, 'a', 'b', 0, 0, 0}, true, 0, "ab", 0},
        {"full", cat({{1, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 'n'}, {9, 0, 0, 0}}), true, 5, "n", 9},
        {"3 bytes after note: last skipped", cat({{1, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, {0, 0}, {9, 0, 0}}), true, 5, "", 0},
        {"note cut short fails", cat({{1, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, {4, 0, 'n'}}), false, 5, "", 0},
        {"id cut short fails", {1, 0, 0}, false, 0, "", 0},
    };
    for (const auto& c : cases) {
        Tails t;
        ASSERT_EQ(from_bytes(c.input, t), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(t.when_ms, c.when_ms) << c.name;
        EXPECT_EQ(t.note, c.note) << c.name;
        EXPECT_EQ(t.last, c.last) << c.name;
    }
}

TEST(RecordCodec, UncheckedTailTakesCutValuesAsEmpty) {
    Loose l;
    // flag present, text length promises 9 bytes but 1 remains: still a success.
    std::vector<uint8_t> in = {1, 0, 0, 0, 1, 9, 0, 'x'};
    // The flag read before the cut text keeps its value; only the cut text falls back to empty.
    ASSERT_TRUE(from_bytes(in, l));
    EXPECT_TRUE(l.flag);
    EXPECT_EQ(l.text, "");
    Loose m;
    // With only id present, every unchecked field keeps its default.
    ASSERT_TRUE(from_bytes({1, 0, 0, 0}, m));
    EXPECT_FALSE(m.flag);
    Loose n;
    EXPECT_FALSE(from_bytes({1, 0}, n));  // the required part still fails
}

TEST(RecordCodec, ConditionalNarrowedAndPackedFields) {
    Shaped ok;
    ok.success = true;
    ok.message = "";
    ok.item = 0x11;
    ok.wide = 0x1234;
    ok.x = true;
    ok.z = true;
    const auto b = to_bytes(ok);
    // Bytes: success 1, message length 0 as two bytes, item as 8 bytes, wide narrowed to 0x34
    // 0x12, then bits 0x05.
    EXPECT_EQ(b, cat({{1, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x05}}));
    Shaped back;
    ASSERT_TRUE(from_bytes(b, back));
    EXPECT_EQ(back.item, 0x11u);
    EXPECT_EQ(back.wide, 0x1234u);
    EXPECT_TRUE(back.x);
    EXPECT_FALSE(back.y);
    EXPECT_TRUE(back.z);

    Shaped fail;
    fail.message = "no";
    fail.item = 99;  // not written when success is false
    // With success false, item is left out: success 0, a u16 length 2 and "no", wide 0 as two
    // bytes, then the bits byte 0.
    EXPECT_EQ(to_bytes(fail), cat({{0, 2, 0, 'n', 'o', 0, 0, 0}}));
}

TEST(RecordCodec, NestedTailsMakeTheOuterRecordTailed) {
    Lists l;
    Tails t;
    Plain p;
    // Lists has no end check of its own. Its Inner elements carry an optional topic, and that is
    // enough to mark the outer record as tailed.
    EXPECT_TRUE(wire_has_tail(&l));  // its Inner elements end early
    EXPECT_TRUE(wire_has_tail(&t));
    EXPECT_FALSE(wire_has_tail(&p));
}

TEST(RecordCodec, SamplesUseDistinctValues) {
    Plain p;
    wire::SampleGen g;
    // The generator gives distinct values to fields of the same shape, so fields swapped in the
    // layout would show up. The sample must also round-trip byte for byte.
    wire_sample(p, g);
    EXPECT_NE(p.b, static_cast<uint16_t>(p.c));
    EXPECT_FALSE(p.s.empty());
    EXPECT_EQ(p.ids.size(), 2u);
    EXPECT_NE(p.ids[0], p.ids[1]);
    Plain q;
    ASSERT_TRUE(from_bytes(to_bytes(p), q));
    EXPECT_EQ(to_bytes(q), to_bytes(p));
}

#include "tests/support/record_sweep.h"

namespace orvane::testrec {
// Runs the shared sweep from record_sweep.h over each test record, under the suite name
// RecordCodecSweep.
SWEEP_RECORDS(RecordCodecSweep, Inner, Plain, Lists, Tails, Loose, Shaped)
}
