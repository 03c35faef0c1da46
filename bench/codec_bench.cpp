// Records written and read per second: the channel message as broadcast, a
// history page of them, and a channel list.
#include <benchmark/benchmark.h>

#include "common/protocol/channel_records.h"
#include "common/protocol/shared_records.h"

using namespace orvane;

namespace {

// The reply and reaction fields are set as well as the plain ones, so each encoded record carries
// them; timestamp and reply_to_id follow id, so records in a page differ.
TextMessageBroadcast typical_message(uint64_t id) {
    TextMessageBroadcast m;
    m.message_id = id;
    m.channel_id = 1;
    m.sender_id = 42;
    m.sender_name = "alice";
    m.content = "Has anyone tried the new build yet? The voice lag seems gone on my side, "
                "but uploads still stall around 80%.";
    m.timestamp = 1760000000000 + static_cast<int64_t>(id);
    m.reply_to_id = id - 1;
    m.reply_content = "Pushed a fix for the voice relay, please test.";
    m.reply_sender_name = "bob";
    m.reactions = {{"thumbsup", 2, {7, 9}}};
    return m;
}

// type cycles through i % 6, and names, topics and user counts follow the index, so string lengths
// vary a little across the list.
std::vector<ChannelDescriptor> channel_list(size_t n) {
    std::vector<ChannelDescriptor> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i].id = static_cast<uint32_t>(i + 1);
        v[i].type = static_cast<uint8_t>(i % 6);
        v[i].name = "channel-" + std::to_string(i);
        v[i].user_count = static_cast<uint32_t>(i * 3);
        v[i].created_by = 1;
        v[i].topic = "Talk about things number " + std::to_string(i);
    }
    return v;
}

// Serializes once outside any timing, giving the bytes the read loop decodes and the size both
// loops report.
template <class T>
std::vector<uint8_t> encoded(const T& r) {
    BinaryWriter w;
    serialize(w, r);
    return w.data();
}

// records_per_item turns iterations into record counts: a history page passes 50, so items per
// second counts messages, not pages.
template <class T>
void write_loop(benchmark::State& state, const T& r, int64_t records_per_item) {
    for (auto _ : state) {
        // A new writer in every iteration, so each timed pass starts from an empty writer rather
        // than appending to the last one's output.
        BinaryWriter w;
        serialize(w, r);
        benchmark::DoNotOptimize(w.data().data());
    }
    state.SetItemsProcessed(state.iterations() * records_per_item);
    // The byte count comes from one extra encode after the loop, which keeps it out of the timed
    // passes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded(r).size()));
}

template <class T>
void read_loop(benchmark::State& state, const T& r, int64_t records_per_item) {
    // Encoded once before the loop, so only decoding is timed.
    const auto bytes = encoded(r);
    for (auto _ : state) {
        BinaryReader rd(bytes);
        // A fresh record each pass, so deserialize always fills an empty one.
        T out;
        bool ok = deserialize(rd, out);
        benchmark::DoNotOptimize(ok);
        // A failed decode marks the run as an error rather than reporting the speed of a failure.
        if (!ok) state.SkipWithError("decode failed");
    }
    state.SetItemsProcessed(state.iterations() * records_per_item);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_TextMessageBroadcastWrite(benchmark::State& s) { write_loop(s, typical_message(1000), 1); }
void BM_TextMessageBroadcastRead(benchmark::State& s) { read_loop(s, typical_message(1000), 1); }

TextMessageHistoryResponse history_page() {
    TextMessageHistoryResponse page;
    page.channel_id = 1;
    // Fifty messages with ids 1000 to 1049; each replies to the id just before it.
    for (uint64_t i = 0; i < 50; ++i) page.messages.push_back(typical_message(1000 + i));
    return page;
}
void BM_HistoryPage50Write(benchmark::State& s) { write_loop(s, history_page(), 50); }
void BM_HistoryPage50Read(benchmark::State& s) { read_loop(s, history_page(), 50); }

ChannelListResponse list_of(size_t n) { return ChannelListResponse{channel_list(n)}; }
void BM_ChannelList50Write(benchmark::State& s) { write_loop(s, list_of(50), 50); }
void BM_ChannelList50Read(benchmark::State& s) { read_loop(s, list_of(50), 50); }

}  // namespace

BENCHMARK(BM_TextMessageBroadcastWrite);
BENCHMARK(BM_TextMessageBroadcastRead);
BENCHMARK(BM_HistoryPage50Write);
BENCHMARK(BM_HistoryPage50Read);
BENCHMARK(BM_ChannelList50Write);
BENCHMARK(BM_ChannelList50Read);
