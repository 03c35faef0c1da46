// The engine behind every wire record. A record's field order is written once, as
// a list of field descriptors, and that list drives the writer, the reader and the
// test-sample filler. Each record .cpp writes one line per record:
//
//   ORVANE_RECORD(ChannelDescriptor,
//       f(&R::id), f(&R::type), f(&R::name), ..., end_check(), f(&R::topic),
//       if_width(&R::slow_mode_sec))
//
// and its header declares the pair with ORVANE_DECLARE_RECORD(ChannelDescriptor).
//
// Reading rules: after every field the reader's flag is tested and the record
// fails at once; a list over its cap fails without setting the flag; a list
// whose count times its element's least wire size exceeds the bytes left fails
// before anything is allocated, so a decoded list costs at most its element's
// size-in-memory over its least wire size times its bytes; trailing bytes are
// ignored. Writers always write every field, tails included; a count wider
// than its prefix marks the writer failed instead of wrapping.
//
// Field kinds are inferred from the member type: bool, u8/u16/u32/u64, i64, f32,
// enums (their underlying type), std::string (u16-prefixed), std::vector<uint8_t>
// (u32-prefixed bytes; std::span<const uint8_t> the same, read as a view into
// the reader's input), SessionToken and std::array<uint8_t, N> (raw), nested
// records (in place) and std::vector<T> (u16-counted list). Adapters cover the
// rest: list<Count, Cap>, bytes_capped<Cap>, short_bytes, as<Wire>, end_check,
// if_width, unchecked, when, bits and custom.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <span>
#include <type_traits>
#include <vector>

#include "common/binary_reader.h"
#include "common/binary_writer.h"
#include "common/session_token.h"

namespace orvane::wire {

// What a descriptor tells the walker after reading: go on, stop with success
// (an optional tail that is absent), or fail the record.
enum class Step : uint8_t { Next, Done, Fail };

// Hands out distinct values so that two fields of one type never share a value in
// a sample (a swapped pair of fields then shows in a round trip).
struct SampleGen {
    uint64_t next = 1;
    uint64_t take() { return next++; }
};

template <class T> struct is_vector : std::false_type {};
template <class E> struct is_vector<std::vector<E>> : std::true_type {};
template <class T> struct is_byte_array : std::false_type {};
template <class T> constexpr bool is_byte_view = std::is_same_v<T, std::span<const uint8_t>>;
template <size_t N> struct is_byte_array<std::array<uint8_t, N>> : std::true_type {};

// ---- values -------------------------------------------------------------------

template <class T>
void put(BinaryWriter& w, const T& v) {
    if constexpr (std::is_same_v<T, bool>) w.write_bool(v);
    else if constexpr (std::is_enum_v<T>) put(w, static_cast<std::underlying_type_t<T>>(v));
    else if constexpr (std::is_same_v<T, uint8_t>) w.write_u8(v);
    else if constexpr (std::is_same_v<T, uint16_t>) w.write_u16(v);
    else if constexpr (std::is_same_v<T, uint32_t>) w.write_u32(v);
    else if constexpr (std::is_same_v<T, uint64_t>) w.write_u64(v);
    else if constexpr (std::is_same_v<T, int64_t>) w.write_i64(v);
    else if constexpr (std::is_same_v<T, float>) w.write_f32(v);
    else if constexpr (std::is_same_v<T, std::string>) w.write_string(v);
    else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) w.write_bytes(v);
    else if constexpr (is_byte_view<T>) w.write_bytes(v.data(), v.size());
    else if constexpr (std::is_same_v<T, SessionToken>) w.write_raw(v.bytes.data(), v.bytes.size());
    else if constexpr (is_byte_array<T>::value) w.write_raw(v.data(), v.size());
    else if constexpr (is_vector<T>::value) {
        if (!w.write_count<uint16_t>(v.size())) return;
        for (const auto& e : v) put(w, e);
    } else serialize(w, v);  // nested record, written in place
}

template <class Count, uint32_t Cap, class E>
bool get_list(BinaryReader& r, std::vector<E>& v);

// Reads one value; false when the reader failed or the value's own rule refused it.
template <class T>
bool get(BinaryReader& r, T& v) {
    if constexpr (std::is_same_v<T, bool>) v = r.read_bool();
    else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> u{};
        get(r, u);
        v = static_cast<T>(u);
    } else if constexpr (std::is_same_v<T, uint8_t>) v = r.read_u8();
    else if constexpr (std::is_same_v<T, uint16_t>) v = r.read_u16();
    else if constexpr (std::is_same_v<T, uint32_t>) v = r.read_u32();
    else if constexpr (std::is_same_v<T, uint64_t>) v = r.read_u64();
    else if constexpr (std::is_same_v<T, int64_t>) v = r.read_i64();
    else if constexpr (std::is_same_v<T, float>) v = r.read_f32();
    else if constexpr (std::is_same_v<T, std::string>) v = r.read_string();
    else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) v = r.read_bytes();
    else if constexpr (is_byte_view<T>) v = r.read_bytes_view();
    else if constexpr (std::is_same_v<T, SessionToken>) r.read_raw(v.bytes.data(), v.bytes.size());
    else if constexpr (is_byte_array<T>::value) r.read_raw(v.data(), v.size());
    else if constexpr (is_vector<T>::value) return get_list<uint16_t, 0>(r, v);
    else return deserialize(r, v) && !r.failed();  // nested record
    return !r.failed();
}

// The fewest bytes a value of this type takes on the wire (a nested record:
// its fields up to the first optional tail).
template <class T>
size_t value_min_size() {
    if constexpr (std::is_enum_v<T>) return sizeof(std::underlying_type_t<T>);
    else if constexpr (std::is_arithmetic_v<T>) return sizeof(T);
    else if constexpr (std::is_same_v<T, std::string>) return 2;
    else if constexpr (std::is_same_v<T, std::vector<uint8_t>> || is_byte_view<T>) return 4;
    else if constexpr (std::is_same_v<T, SessionToken>) return sizeof(SessionToken::bytes);
    else if constexpr (is_byte_array<T>::value) return std::tuple_size_v<T>;
    else if constexpr (is_vector<T>::value) return 2;
    else return wire_min_size(static_cast<const T*>(nullptr));
}

template <class Count, uint32_t Cap, class E>
bool get_list(BinaryReader& r, std::vector<E>& v) {
    Count n{};
    if (!get(r, n)) return false;
    if (Cap != 0 && n > Cap) return false;  // refused, but the reader is not marked
    // Every element takes at least its least wire size: a count the bytes left
    // cannot hold fails before anything is allocated, and the room taken is
    // then bounded by the frame, whatever count was announced.
    const uint64_t least = std::max<size_t>(1, value_min_size<E>());
    if (n > r.remaining() / least) {
        r.fail();
        return false;
    }
    v.clear();
    v.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        v.emplace_back();
        if (!get(r, v.back())) return false;
    }
    return true;
}

// Distinct, non-default values for tests.
template <class T>
void sample(T& v, SampleGen& g) {
    if constexpr (std::is_same_v<T, bool>) v = true;
    else if constexpr (std::is_enum_v<T>) v = static_cast<T>(g.take() & 0x7F);
    else if constexpr (std::is_same_v<T, float>) v = static_cast<float>(g.take()) + 0.5f;
    else if constexpr (std::is_integral_v<T>) v = static_cast<T>(g.take() * 0x0101010101010101ULL);
    else if constexpr (std::is_same_v<T, std::string>) v = std::string(1, 's').append(std::to_string(g.take()));
    else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) v = {static_cast<uint8_t>(g.take()), 0, 0xFF};
    else if constexpr (is_byte_view<T>) {
        static constexpr uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 0xFF};
        v = std::span<const uint8_t>(bytes + g.take() % 8, 2);
    }
    else if constexpr (std::is_same_v<T, SessionToken>) v.bytes.fill(static_cast<uint8_t>(g.take()));
    else if constexpr (is_byte_array<T>::value) v.fill(static_cast<uint8_t>(g.take()));
    else if constexpr (is_vector<T>::value) {
        v.resize(2);
        for (auto& e : v) sample(e, g);
    } else wire_sample(v, g);  // nested record
}

// ---- descriptors --------------------------------------------------------------

// Whether a value of this type can end early inside a record (a nested record or
// list element with an optional tail of its own).
template <class T>
bool value_has_tail() {
    if constexpr (is_vector<T>::value && !std::is_same_v<T, std::vector<uint8_t>>)
        return value_has_tail<typename T::value_type>();
    else if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, SessionToken> &&
                       !is_byte_array<T>::value && !is_vector<T>::value && !is_byte_view<T>)
        return wire_has_tail(static_cast<const T*>(nullptr));
    else
        return false;
}

// A plain field whose kind follows from its type.
template <class R, class M>
struct Field {
    M R::*m;
    static constexpr bool tail = false;
    bool has_tail() const { return value_has_tail<M>(); }
    void write(BinaryWriter& w, const R& r) const { put(w, r.*m); }
    Step read(BinaryReader& rd, R& r) const { return get(rd, r.*m) ? Step::Next : Step::Fail; }
    void fill(R& r, SampleGen& g) const { sample(r.*m, g); }
    size_t min_size() const { return value_min_size<M>(); }
};
template <class R, class M>
constexpr Field<R, M> f(M R::*m) { return {m}; }

// A list with its own count width and a cap (0: none) enforced on reading.
template <class Count, uint32_t Cap, class R, class E>
struct ListField {
    std::vector<E> R::*m;
    static constexpr bool tail = false;
    bool has_tail() const { return value_has_tail<E>(); }
    void write(BinaryWriter& w, const R& r) const {
        if (!w.write_count<Count>((r.*m).size())) return;
        for (const auto& e : r.*m) put(w, e);
    }
    Step read(BinaryReader& rd, R& r) const { return get_list<Count, Cap>(rd, r.*m) ? Step::Next : Step::Fail; }
    void fill(R& r, SampleGen& g) const { sample(r.*m, g); }
    size_t min_size() const { return sizeof(Count); }
};
template <class Count = uint16_t, uint32_t Cap = 0, class R, class E>
constexpr ListField<Count, Cap, R, E> list(std::vector<E> R::*m) { return {m}; }

// A byte array with a u32 or u16 length prefix and an optional cap on reading.
template <class Len, uint32_t Cap, class R>
struct BytesField {
    std::vector<uint8_t> R::*m;
    static constexpr bool tail = false;
    void write(BinaryWriter& w, const R& r) const {
        if (w.write_count<Len>((r.*m).size())) w.write_raw((r.*m).data(), (r.*m).size());
    }
    Step read(BinaryReader& rd, R& r) const {
        Len n{};
        if (!get(rd, n)) return Step::Fail;
        if (Cap != 0 && n > Cap) return Step::Fail;
        if (n > rd.remaining()) {
            rd.fail();
            return Step::Fail;
        }
        (r.*m).resize(n);
        rd.read_raw((r.*m).data(), n);
        return Step::Next;
    }
    void fill(R& r, SampleGen& g) const { sample(r.*m, g); }
    size_t min_size() const { return sizeof(Len); }
};
template <uint32_t Cap, class R>
constexpr BytesField<uint32_t, Cap, R> bytes_capped(std::vector<uint8_t> R::*m) { return {m}; }
template <class R>
constexpr BytesField<uint16_t, 0, R> short_bytes(std::vector<uint8_t> R::*m) { return {m}; }

// A member kept wider (or in another type) than it travels.
template <class Wire, class R, class M>
struct AsField {
    M R::*m;
    static constexpr bool tail = false;
    void write(BinaryWriter& w, const R& r) const { put(w, static_cast<Wire>(r.*m)); }
    Step read(BinaryReader& rd, R& r) const {
        Wire v{};
        if (!get(rd, v)) return Step::Fail;
        r.*m = static_cast<M>(v);
        return Step::Next;
    }
    void fill(R& r, SampleGen& g) const {
        Wire v{};
        sample(v, g);
        r.*m = static_cast<M>(v);
    }
    size_t min_size() const { return value_min_size<Wire>(); }
};
template <class Wire, class R, class M>
constexpr AsField<Wire, R, M> as(M R::*m) { return {m}; }

// Optional tail, rule "end check": when no byte remains the record is complete.
struct EndCheck {
    static constexpr bool tail = true;
    template <class R> void write(BinaryWriter&, const R&) const {}
    template <class R> Step read(BinaryReader& rd, R&) const { return rd.remaining() == 0 ? Step::Done : Step::Next; }
    template <class R> void fill(R&, SampleGen&) const {}
};
constexpr EndCheck end_check() { return {}; }

// Optional tail, rule "width check": a fixed-width field read only when its
// whole width remains; otherwise skipped and reading goes on.
template <class R, class M>
struct IfWidth {
    M R::*m;
    static constexpr bool tail = true;
    void write(BinaryWriter& w, const R& r) const { put(w, r.*m); }
    Step read(BinaryReader& rd, R& r) const {
        if (rd.remaining() < sizeof(M)) return Step::Next;
        return get(rd, r.*m) ? Step::Next : Step::Fail;
    }
    void fill(R& r, SampleGen& g) const { sample(r.*m, g); }
};
template <class R, class M>
constexpr IfWidth<R, M> if_width(M R::*m) {
    static_assert(std::is_arithmetic_v<M> || std::is_enum_v<M>, "width check needs a fixed-width field");
    return {m};
}

// Optional tail, rule "unchecked": each field is read only while a byte remains,
// and the record succeeds whatever those reads did (a cut tail reads as empty).
// Always the last descriptor of a record.
template <class... Fs>
struct Unchecked {
    std::tuple<Fs...> fields;
    static constexpr bool tail = true;
    template <class R> void write(BinaryWriter& w, const R& r) const {
        std::apply([&](const auto&... f) { (f.write(w, r), ...); }, fields);
    }
    template <class R> Step read(BinaryReader& rd, R& r) const {
        std::apply([&](const auto&... f) { ((rd.remaining() > 0 ? (void)f.read(rd, r) : (void)0), ...); }, fields);
        return Step::Done;
    }
    template <class R> void fill(R& r, SampleGen& g) const {
        std::apply([&](const auto&... f) { (f.fill(r, g), ...); }, fields);
    }
};
template <class... Fs>
constexpr Unchecked<Fs...> unchecked(Fs... fs) { return {{fs...}}; }

// Fields present only when a flag read earlier in the record is set (for example
// the body of a reply that is there only on success).
template <class R, class... Fs>
struct When {
    bool R::*flag;
    std::tuple<Fs...> fields;
    static constexpr bool tail = false;
    void write(BinaryWriter& w, const R& r) const {
        if (r.*flag) std::apply([&](const auto&... f) { (f.write(w, r), ...); }, fields);
    }
    Step read(BinaryReader& rd, R& r) const {
        if (!(r.*flag)) return Step::Next;
        Step s = Step::Next;
        std::apply([&](const auto&... f) { ((s == Step::Next ? (void)(s = f.read(rd, r)) : (void)0), ...); }, fields);
        return s;
    }
    void fill(R& r, SampleGen& g) const {
        r.*flag = true;
        std::apply([&](const auto&... f) { (f.fill(r, g), ...); }, fields);
    }
};
template <class R, class... Fs>
constexpr When<R, Fs...> when(bool R::*flag, Fs... fs) { return {flag, {fs...}}; }

// Several bools packed into one byte, the first member in bit 0.
template <class R, size_t N>
struct Bits {
    std::array<bool R::*, N> members;
    static constexpr bool tail = false;
    void write(BinaryWriter& w, const R& r) const {
        uint8_t b = 0;
        for (size_t i = 0; i < N; ++i)
            if (r.*members[i]) b |= static_cast<uint8_t>(1u << i);
        w.write_u8(b);
    }
    Step read(BinaryReader& rd, R& r) const {
        const uint8_t b = rd.read_u8();
        if (rd.failed()) return Step::Fail;
        for (size_t i = 0; i < N; ++i) r.*members[i] = (b >> i) & 1;
        return Step::Next;
    }
    void fill(R& r, SampleGen& g) const {
        for (size_t i = 0; i < N; ++i) r.*members[i] = (g.take() & 1) != 0;
    }
    size_t min_size() const { return 1; }
};
template <class R, class... Ms>
constexpr Bits<R, sizeof...(Ms) + 1> bits(bool R::*first, Ms... rest) { return {{first, rest...}}; }

// Escape hatch for a layout no adapter fits; the three functions must agree.
// `Tail` says whether it may end the record early (its read returning Done).
template <class R, bool Tail = false>
struct Custom {
    void (*write_fn)(BinaryWriter&, const R&);
    Step (*read_fn)(BinaryReader&, R&);
    void (*fill_fn)(R&, SampleGen&);
    static constexpr bool tail = Tail;
    void write(BinaryWriter& w, const R& r) const { write_fn(w, r); }
    Step read(BinaryReader& rd, R& r) const { return read_fn(rd, r); }
    void fill(R& r, SampleGen& g) const { fill_fn(r, g); }
};

// ---- walkers ------------------------------------------------------------------

template <class R, class Tuple>
void write_record(BinaryWriter& w, const R& r, const Tuple& fields) {
    std::apply([&](const auto&... f) { (f.write(w, r), ...); }, fields);
}

template <class R, class Tuple>
bool read_record(BinaryReader& rd, R& r, const Tuple& fields) {
    Step s = Step::Next;
    std::apply([&](const auto&... f) { ((s == Step::Next ? (void)(s = f.read(rd, r)) : (void)0), ...); }, fields);
    if (s == Step::Fail) return false;
    return s == Step::Done || !rd.failed();
}

template <class R, class Tuple>
void fill_record(R& r, SampleGen& g, const Tuple& fields) {
    std::apply([&](const auto&... f) { (f.fill(r, g), ...); }, fields);
}

template <class F>
bool descriptor_has_tail(const F& f) {
    if constexpr (requires { f.has_tail(); }) return F::tail || f.has_tail();
    else return F::tail;
}

// Fields up to the first optional tail; a descriptor without a fixed least
// size (a custom layout, fields behind a flag) counts as 0.
template <class Tuple>
size_t record_min_size(const Tuple& fields) {
    size_t total = 0;
    bool open = true;
    auto add = [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if (!open || F::tail) {
            open = false;
            return;
        }
        if constexpr (requires { f.min_size(); }) total += f.min_size();
    };
    std::apply([&](const auto&... f) { (add(f), ...); }, fields);
    return total;
}

template <class Tuple>
bool record_has_tail(const Tuple& fields) {
    return std::apply([](const auto&... f) { return (descriptor_has_tail(f) || ... || false); }, fields);
}

}  // namespace orvane::wire

// In a record header, inside namespace orvane.
#define ORVANE_DECLARE_RECORD(Type)                              \
    void serialize(::orvane::BinaryWriter& w, const Type& r);    \
    bool deserialize(::orvane::BinaryReader& rd, Type& r);       \
    void wire_sample(Type& r, ::orvane::wire::SampleGen& g);     \
    bool wire_has_tail(const Type*);                             \
    size_t wire_min_size(const Type*)

// In a record .cpp, inside namespace orvane; `R` names the record in the list.
#define ORVANE_RECORD(Type, ...)                                                          \
    namespace record_layout_##Type {                                                      \
    using R = Type;                                                                       \
    using namespace ::orvane::wire;                                                       \
    constexpr auto fields = std::make_tuple(__VA_ARGS__);                                 \
    }                                                                                     \
    void serialize(::orvane::BinaryWriter& w, const Type& r) {                            \
        ::orvane::wire::write_record(w, r, record_layout_##Type::fields);                 \
    }                                                                                     \
    bool deserialize(::orvane::BinaryReader& rd, Type& r) {                               \
        return ::orvane::wire::read_record(rd, r, record_layout_##Type::fields);          \
    }                                                                                     \
    void wire_sample(Type& r, ::orvane::wire::SampleGen& g) {                             \
        ::orvane::wire::fill_record(r, g, record_layout_##Type::fields);                  \
    }                                                                                     \
    bool wire_has_tail(const Type*) {                                                     \
        return ::orvane::wire::record_has_tail(record_layout_##Type::fields);                 \
    }                                                                                     \
    size_t wire_min_size(const Type*) {                                                   \
        return ::orvane::wire::record_min_size(record_layout_##Type::fields);             \
    }
