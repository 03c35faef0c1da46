// The generic checks every wire record gets, driven by its own field list:
// a sample with distinct values round-trips byte for byte; every strict prefix of
// a record without an optional tail fails; trailing bytes are ignored; random and
// mutated input never crashes the reader (run under the sanitizer build).
//
// Use: SWEEP_RECORDS(MyBlock, RecordA, RecordB, ...) in a test file; a later
// change adds its new records to its block's list (tests/common/records_*_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/protocol/record_codec.h"
#include "tests/support/wire_bytes.h"

namespace orvane::test {

template <class T>
void sweep_record(const char* name) {
    SCOPED_TRACE(name);
    T sample{};
    wire::SampleGen gen;
    wire_sample(sample, gen);
    const auto bytes = to_bytes(sample);

    T back{};
    ASSERT_TRUE(from_bytes(bytes.data(), bytes.size(), back)) << "sample does not decode";
    ASSERT_EQ(to_bytes(back), bytes) << "round trip changed the bytes";

    auto longer = bytes;
    longer.insert(longer.end(), {0xDE, 0xAD, 0xBE});
    T padded{};
    ASSERT_TRUE(from_bytes(longer.data(), longer.size(), padded)) << "trailing bytes refused";
    EXPECT_EQ(to_bytes(padded), bytes) << "trailing bytes changed the record";

    if (!wire_has_tail(static_cast<const T*>(nullptr))) {
        for (size_t n = 0; n < bytes.size(); ++n) {
            T cut{};
            EXPECT_FALSE(from_bytes(bytes.data(), n, cut)) << "prefix of " << n << " bytes decoded";
        }
    } else {
        for (size_t n = 0; n < bytes.size(); ++n) {
            T cut{};
            from_bytes(bytes.data(), n, cut);  // may succeed; must not crash or over-read
        }
    }

    std::mt19937 rng(12345);
    for (int i = 0; i < 200; ++i) {
        auto m = bytes;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips && !m.empty(); ++k) m[rng() % m.size()] = static_cast<uint8_t>(rng());
        if (rng() % 3 == 0 && !m.empty()) m.resize(rng() % m.size());
        T out{};
        from_bytes(m.data(), m.size(), out);
    }
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> junk(rng() % 64);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        T out{};
        from_bytes(junk.data(), junk.size(), out);
    }
}

template <class... Ts>
void sweep_records(const char* const* names) {
    size_t i = 0;
    (sweep_record<Ts>(names[i++]), ...);
}

}  // namespace orvane::test

#define ORVANE_SWEEP_NAMES_(...) #__VA_ARGS__
#define SWEEP_RECORDS(Suite, ...)                                                  \
    TEST(Suite, EveryRecordSweep) {                                                \
        const std::string all = ORVANE_SWEEP_NAMES_(__VA_ARGS__);                  \
        std::vector<std::string> names;                                            \
        std::string cur;                                                           \
        for (char c : all) {                                                       \
            if (c == ',') { names.push_back(cur); cur.clear(); }                   \
            else if (c != ' ') cur += c;                                           \
        }                                                                          \
        names.push_back(cur);                                                      \
        std::vector<const char*> ptrs;                                             \
        for (auto& n : names) ptrs.push_back(n.c_str());                           \
        ::orvane::test::sweep_records<__VA_ARGS__>(ptrs.data());                   \
    }
