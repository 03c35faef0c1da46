// Field descriptors for the record engine (record_codec.h) that check a value
// after reading it.
//
//   below<3>(&R::status)   an enumerated byte that must stay under a limit; a
//                          larger value marks the reader failed.
#pragma once

#include <type_traits>

#include "common/protocol/record_codec.h"

namespace orvane::wire {

template <uint64_t Limit, class R, class M>
struct Below {
    M R::*m;
    static constexpr bool tail = false;
    void write(BinaryWriter& w, const R& r) const { put(w, r.*m); }
    Step read(BinaryReader& rd, R& r) const {
        if (!get(rd, r.*m)) return Step::Fail;
        if (static_cast<uint64_t>(r.*m) >= Limit) {
            rd.fail();
            return Step::Fail;
        }
        return Step::Next;
    }
    void fill(R& r, SampleGen& g) const { r.*m = static_cast<M>(g.take() % Limit); }
    size_t min_size() const { return value_min_size<M>(); }
};
template <uint64_t Limit, class R, class M>
constexpr Below<Limit, R, M> below(M R::*m) {
    static_assert(std::is_integral_v<M> || std::is_enum_v<M>, "a limit needs a numeric field");
    static_assert(Limit > 0, "nothing would pass");
    return {m};
}

}  // namespace orvane::wire
