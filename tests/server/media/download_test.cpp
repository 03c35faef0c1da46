// Downloads against an in-process server over loopback: the records of one
// file, each pass's share of reads going round many downloaders, the queue's
// order and back-pressure, duplicates and cancels, who may
// fetch what, and the acknowledgements that purge a delivered encrypted file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/media_records.h"
#include "server/auth/permissions.h"
#include "server/channels/channel_manager.h"
#include "server/media/download_pump.h"
#include "server/media/download_queue.h"
#include "server/media/media_store.h"
#include "server/social/dm_relay.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using orvane::test::Frame;
using orvane::test::LiveServer;
using Bytes = std::vector<uint8_t>;

// MB is decimal, not 2^20, so sizes such as 12 * MB do not fall on chunk boundaries and the last
// chunk is partial.
constexpr size_t MB = 1000 * 1000;

Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    // Each byte is (i * 131 + seed) % 251. For seed 1, byte 0 is 1 and byte 1 is 132. The period
    // of 251 does not divide the chunk size, so a chunk sent at the wrong offset or twice would
    // fail the comparison.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed) % 251);
    return b;
}

// What a client saw of one file.
struct Received {
    // This stays empty if chunks for a file arrived with no start record before them.
    std::optional<MediaDownloadStart> start;
    std::vector<uint32_t> offsets;
    // Chunk payloads are appended in arrival order, so comparing with pattern() checks both their
    // order and their contents.
    Bytes data;
    bool complete = false;
    std::string error;
};

class Downloads : public LiveServer {
protected:
    // A finished upload of `size` pattern bytes; its id.
    uint64_t stored(uint32_t uploader, size_t size, uint32_t channel = GENERAL_CHANNEL_ID, bool encrypted = false,
                    uint64_t conversation = 0, uint8_t seed = 1) {
        // The whole file is written in one chunk at offset 0. The false passed to finalize is the
        // flag that, set true in the refusal test, leaves a metadata strip pending.
        auto begun = server.media->begin_upload(uploader, channel, "f.bin", static_cast<uint32_t>(size),
                                                "application/octet-stream", encrypted, conversation);
        EXPECT_TRUE(begun.ok) << begun.error;
        const Bytes data = pattern(size, seed);
        EXPECT_TRUE(server.media->write_chunk(begun.media_id, 0, data.data(), data.size()));
        EXPECT_TRUE(server.media->finalize_upload(begun.media_id, false).ok);
        return begun.media_id;
    }
    void request(Peer& p, uint64_t id) {
        call(&OrvaneServer::handle_media_download, *p.session, MediaDownloadRequest{id});
    }
    std::string refusal(Peer& p, uint64_t id) {
        request(p, id);
        // A refused request must answer with a MediaDownloadError as its next record. Only its
        // text is returned.
        return next_record<MediaDownloadError>(*p.client, MessageType::MediaDownloadError).message;
    }
    // These are bytes queued on the session's connection but not yet written to the socket.
    size_t unsent(Peer& p) { return p.session->connection->unsent_bytes(); }

    // The download frames until `ends` complete or error records came (the
    // pump runs over many passes), grouped by file in the order their start
    // records came (a file sent twice gives two entries).
    std::vector<std::pair<uint64_t, Received>> receive(Peer& p, size_t ends = 1) {
        std::vector<std::pair<uint64_t, Received>> files;
        // The search runs from the back so chunks attach to the newest entry for that id, which is
        // what keeps a file sent twice as two entries. An id with no entry yet gets a fresh one.
        auto current = [&](uint64_t id) -> Received& {
            for (auto it = files.rbegin(); it != files.rend(); ++it)
                if (it->first == id) return it->second;
            files.push_back({id, {}});
            return files.back().second;
        };
        // The loop counts ends (complete or error records), not frames, because a cancelled file
        // ends with neither.
        for (size_t seen = 0; seen < ends;) {
            const std::optional<Frame> frame = p.client->await_frame(10000);
            // A timeout records a failure and stops, so a lost end record fails the test instead
            // of hanging it.
            if (!frame) {
                ADD_FAILURE() << "only " << seen << " of " << ends << " downloads ended";
                break;
            }
            const Frame& f = *frame;
            if (f.type == static_cast<uint16_t>(MessageType::MediaDownloadComplete) ||
                f.type == static_cast<uint16_t>(MessageType::MediaDownloadError))
                ++seen;
            switch (static_cast<MessageType>(f.type)) {
                case MessageType::MediaDownloadStart: {
                    const auto s = orvane::test::decode<MediaDownloadStart>(f);
                    // A start record always opens a new entry, even for an id already seen, which
                    // gives a repeated download its own entry.
                    files.push_back({s.media_id, {}});
                    files.back().second.start = s;
                    break;
                }
                case MessageType::MediaDownloadChunk: {
                    const auto c = orvane::test::decode<MediaDownloadChunk>(f);
                    Received& r = current(c.media_id);
                    r.offsets.push_back(c.offset);
                    r.data.insert(r.data.end(), c.data.begin(), c.data.end());
                    break;
                }
                case MessageType::MediaDownloadComplete:
                    current(orvane::test::decode<MediaDownloadComplete>(f).media_id).complete = true;
                    break;
                case MessageType::MediaDownloadError: {
                    const auto e = orvane::test::decode<MediaDownloadError>(f);
                    current(e.media_id).error = e.message;
                    break;
                }
                // Other frames, such as broadcasts, are skipped.
                default: break;
            }
        }
        return files;
    }
};

TEST_F(Downloads, FileGoesAsStartChunksAtByteOffsetsAndComplete) {
    Peer uploader = member("up");
    Peer reader = member("reader");
    const uint64_t file = stored(uploader.session->user_id, 200000);
    const uint64_t empty = stored(uploader.session->user_id, 0);
    request(reader, file);
    request(reader, empty);
    // Both requests are made before any frames are read. The file requested first arrives first,
    // then the empty one.
    const auto got = receive(reader, 2);
    ASSERT_EQ(got.size(), 2u);

    const Received& f = got[0].second;
    ASSERT_TRUE(f.start);
    EXPECT_EQ(f.start->media_id, file);
    EXPECT_EQ(f.start->size, 200000u);
    EXPECT_EQ(f.start->mime_type, "application/octet-stream");
    EXPECT_EQ(f.start->filename, "f.bin");
    EXPECT_FALSE(f.start->is_encrypted);
    // Chunks are 65536 bytes at byte offsets, so 200000 bytes go as four chunks. The last one
    // holds 200000 − 196608 = 3392 bytes.
    EXPECT_EQ(f.offsets, (std::vector<uint32_t>{0, 65536, 131072, 196608}));
    EXPECT_EQ(f.data.size() - 196608, 3392u);
    EXPECT_EQ(f.data, pattern(200000, 1));
    EXPECT_TRUE(f.complete);

    const Received& e = got[1].second;
    ASSERT_EQ(got[1].first, empty);
    ASSERT_TRUE(e.start);
    // An empty file still gets a start and a complete record, with no chunks between them.
    EXPECT_EQ(e.start->size, 0u);
    EXPECT_TRUE(e.offsets.empty());
    EXPECT_TRUE(e.complete);
    // Every download that completed is recorded on the session, including the empty one.
    EXPECT_EQ(reader.session->completed_downloads, (std::set<uint64_t>{file, empty}));
}

TEST(DownloadQueue, SmallerFilesOvertakeWaitingLargerOnesNeverAStartedOne) {
    auto entry = [](uint64_t id, uint64_t size, bool started = false) {
        PendingDownload d;
        d.media_id = id;
        d.size = size;
        d.started = started;
        return d;
    };
    auto ids = [](const std::deque<PendingDownload>& q) {
        std::vector<uint64_t> out;
        for (const auto& d : q) out.push_back(d.media_id);
        return out;
    };
    // Id 5 is already started at the front. Each new entry goes after every waiting entry of equal
    // or smaller size and before the first larger one, but never ahead of the started entry.
    std::deque<PendingDownload> q{entry(5, 5 * MB, true), entry(3, 3 * MB), entry(8, 8 * MB)};
    media::enqueue_download(q, entry(4, 4 * MB));
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{5, 3, 4, 8}));
    media::enqueue_download(q, entry(1, 1 * MB));
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{5, 1, 3, 4, 8}));
    media::enqueue_download(q, entry(33, 3 * MB));  // equal sizes keep their request order
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{5, 1, 3, 33, 4, 8}));
    // Only entries not yet started count as waiting, so id 5, which is being sent, does not.
    EXPECT_TRUE(media::is_waiting(q, 3));
    EXPECT_FALSE(media::is_waiting(q, 5));
    // Cancelling removes even the started front entry.
    media::cancel_download(q, 5);
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{1, 3, 33, 4, 8}));
}

TEST_F(Downloads, StoppedReaderHoldsTheQueueThenResumesAtItsOffsetInOrder) {
    Peer uploader = member("up");
    Peer reader = member("reader");
    const uint32_t up = uploader.session->user_id;
    const uint64_t big = stored(up, 12 * MB, GENERAL_CHANNEL_ID, false, 0, 1);
    const uint64_t medium = stored(up, 3 * MB, GENERAL_CHANNEL_ID, false, 0, 2);
    const uint64_t small = stored(up, 1 * MB, GENERAL_CHANNEL_ID, false, 0, 3);

    // Handlers and pumps called here run no pass, so nothing is flushed: the client reads nothing.
    request(reader, big);
    while (unsent(reader) <= media::DOWNLOAD_UNSENT_LIMIT) ASSERT_GT(media::pump_downloads(server), 0u);
    const size_t held = unsent(reader);
    // The overshoot is at most one chunk plus 64 bytes of framing, so the limit is checked before
    // each chunk is read.
    EXPECT_LE(held, media::DOWNLOAD_UNSENT_LIMIT + media::DOWNLOAD_CHUNK_BYTES + 64);
    // The offset is saved to prove the held download neither advances nor restarts while output is
    // blocked.
    const uint64_t offset = reader.session->downloads.front().bytes_sent;
    request(reader, medium);
    request(reader, small);
    request(reader, small);  // waiting already: ignored
    request(reader, big);    // being sent: queued again, whole, after the smaller ones
    // While output is over the limit, a pump reads nothing for this reader.
    EXPECT_EQ(media::pump_downloads(server), 0u);
    EXPECT_EQ(unsent(reader), held) << "nothing more while the output is over the limit";
    EXPECT_EQ(reader.session->downloads.front().bytes_sent, offset);
    // The queue now holds big (started), small, medium and big again: the 1 MB file goes ahead of
    // the 3 MB one, and the repeat of the 12 MB file goes last.
    ASSERT_EQ(reader.session->downloads.size(), 4u);

    // Reading on the client drains the connection, so the pump runs again. The started big file
    // resumes where it stopped.
    const auto got = receive(reader, 4);
    std::vector<uint64_t> order;
    for (const auto& [id, r] : got) {
        order.push_back(id);
        EXPECT_TRUE(r.complete) << id;
        // Each entry's offsets start at 0 and rise by exactly one chunk. This holds across the
        // held pause too, so no chunk was skipped or resent.
        for (size_t i = 0; i < r.offsets.size(); ++i)
            ASSERT_EQ(r.offsets[i], i * media::DOWNLOAD_CHUNK_BYTES) << id;
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{big, small, medium, big}));
    // The first copy of big arrives whole even though its sending paused midway.
    EXPECT_EQ(got[0].second.data, pattern(12 * MB, 1));
    EXPECT_EQ(got[1].second.data, pattern(1 * MB, 3));
    EXPECT_EQ(got[3].second.data, pattern(12 * MB, 1));
    EXPECT_TRUE(reader.session->downloads.empty());
}

TEST_F(Downloads, EachPassReadsItsShareRoundManyDownloadersAndEveryFileArrivesWhole) {
    Peer uploader = member("up");
    // More downloaders than a pass's share has chunks, five chunks each.
    constexpr size_t READERS = 20;
    constexpr size_t CHUNK = media::DOWNLOAD_CHUNK_BYTES;
    std::vector<Peer> readers;
    std::vector<uint64_t> files;
    // The extra bytes stay under one chunk for every i: at i = 19 they are 1000 + 18943 = 19943.
    // So each file is four full chunks plus a partial fifth; at i = 0 that is 263144 bytes.
    auto size_of = [](size_t i) { return 4 * CHUNK + 1000 + i * 997; };
    for (size_t i = 0; i < READERS; ++i) {
        // An address each: one address may hold only a few sessions.
        readers.push_back(connect("127.0.1." + std::to_string(i + 1)));
        const std::string name = "reader" + std::to_string(i);
        // The reader is logged in under its own account.
        log_in(readers.back().session->id, account(name), name);
        files.push_back(stored(uploader.session->user_id, size_of(i), GENERAL_CHANNEL_ID, false, 0,
                               static_cast<uint8_t>(i)));
    }
    for (size_t i = 0; i < READERS; ++i) request(readers[i], files[i]);

    // Pumped by hand, no pass between (nothing is flushed), until nothing is left to read.
    int pumps = 0;
    // read starts at 1 so the loop runs at least once. It stops after the first pump that reads
    // nothing.
    for (size_t read = 1; read > 0; ++pumps) {
        read = media::pump_downloads(server);
        // No pump reads more than DOWNLOAD_PASS_SHARE chunks, however many readers are waiting.
        EXPECT_LE(read, media::DOWNLOAD_PASS_SHARE) << "pump " << pumps;
        // The turns go round: no one still reading is a chunk ahead of another.
        uint64_t least = UINT64_MAX, most = 0;
        for (Peer& r : readers) {
            if (r.session->downloads.empty()) continue;
            least = std::min(least, r.session->downloads.front().bytes_sent);
            most = std::max(most, r.session->downloads.front().bytes_sent);
        }
        // Once every queue is empty, least stays UINT64_MAX and most stays 0. This guard skips
        // that case, where the subtraction would wrap.
        if (most > 0) {
            EXPECT_LE(most - least, CHUNK) << "pump " << pumps;
        }
    }

    for (size_t i = 0; i < READERS; ++i) {
        const auto got = receive(readers[i]);
        ASSERT_EQ(got.size(), 1u) << i;
        const Received& r = got[0].second;
        EXPECT_EQ(got[0].first, files[i]);
        EXPECT_TRUE(r.start && r.complete) << i;
        // Every file went as five chunks at byte offsets, despite the interleaving with the other
        // readers.
        EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 65536, 131072, 196608, 262144})) << i;
        EXPECT_EQ(r.data, pattern(size_of(i), static_cast<uint8_t>(i))) << i;
    }
}

TEST_F(Downloads, CancelStopsTheFileBeingSentWithoutComplete) {
    Peer uploader = member("up");
    Peer reader = member("reader");
    const uint32_t up = uploader.session->user_id;
    const uint64_t big = stored(up, 12 * MB);
    const uint64_t small = stored(up, 1 * MB);
    request(reader, big);
    request(reader, small);
    // Cancelling an id that was never queued leaves both queued entries in place.
    call(&OrvaneServer::handle_media_download_cancel, *reader.session, MediaDownloadCancel{999});  // not queued
    EXPECT_EQ(reader.session->downloads.size(), 2u);
    call(&OrvaneServer::handle_media_download_cancel, *reader.session, MediaDownloadCancel{big});
    // Only small's complete counts as an end here. The cancelled big file stops with neither a
    // complete nor an error record.
    const auto got = receive(reader);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, big);
    EXPECT_FALSE(got[0].second.complete);
    EXPECT_LT(got[0].second.data.size(), 12 * MB);
    EXPECT_EQ(got[1].first, small);
    EXPECT_TRUE(got[1].second.complete);
    // Only the file that finished is recorded as completed, not the cancelled one.
    EXPECT_EQ(reader.session->completed_downloads, (std::set<uint64_t>{small}));
}

TEST_F(Downloads, AccessFollowsTheItemsChannelOrConversation) {
    Peer uploader = member("up");
    Peer member_peer = member("insider");
    Peer outsider = member("outsider");
    Peer admin = moderator("admin", ADMINISTRATOR);
    const uint32_t up = uploader.session->user_id;
    const uint32_t in = member_peer.session->user_id;
    const uint32_t priv = channel("private", ChannelType::Text, true);
    const uint32_t enc = channel("secret", ChannelType::Text, true, true);
    for (uint32_t ch : {priv, enc}) {
        // The uploader and the insider are members of both restricted channels, and the outsider
        // is in neither.
        ASSERT_TRUE(server.channels->add_channel_member(ch, up));
        ASSERT_TRUE(server.channels->add_channel_member(ch, in));
    }
    // A conversation id of 0 would mean creation failed, so the check below guards the DM case.
    const uint64_t conversation = server.dm_relay->create_conversation(up, {in}, {}).conversation_id;
    ASSERT_NE(conversation, 0u);

    const uint64_t open_item = stored(up, 10, GENERAL_CHANNEL_ID);
    const uint64_t private_item = stored(up, 10, priv);
    const uint64_t encrypted_item = stored(up, 10, enc, true);
    const uint64_t dm_item = stored(up, 10, 0, true, conversation);
    // This item has no channel and no conversation (soundboard audio).
    const uint64_t loose_item = stored(up, 10, 0);  // no channel, no conversation (soundboard audio)
    struct Case {
        const char* name;
        Peer* who;
        uint64_t item;
        std::string error;  // "" = sent
    };
    const std::string denied = "Access denied";
    // An administrator passes the channel checks, private and encrypted alike, but not the
    // conversation check. Only participants may fetch a DM item. Items with no channel or
    // conversation go to anyone.
    const Case cases[] = {
        {"open channel", &outsider, open_item, ""},
        {"private, member", &member_peer, private_item, ""},
        {"private, outsider", &outsider, private_item, denied},
        {"private, administrator", &admin, private_item, ""},
        {"encrypted, member", &member_peer, encrypted_item, ""},
        {"encrypted, outsider", &outsider, encrypted_item, denied},
        {"encrypted, administrator", &admin, encrypted_item, ""},
        {"conversation, participant", &member_peer, dm_item, ""},
        {"conversation, administrator", &admin, dm_item, denied},
        {"neither", &outsider, loose_item, ""},
    };
    for (const Case& c : cases) {
        request(*c.who, c.item);
        // Each case ends with exactly one record: a complete when the item was sent, or an error
        // carrying the refusal.
        const auto got = receive(*c.who);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].second.error, c.error) << c.name;
        EXPECT_EQ(got[0].second.complete, c.error.empty()) << c.name;
    }
}

TEST_F(Downloads, ItemsThatCannotBeSentAreRefusedWithTheirReason) {
    Peer uploader = member("up");
    Peer reader = member("reader");
    const uint32_t up = uploader.session->user_id;
    // An id that names no item is refused as "Media not found".
    EXPECT_EQ(refusal(reader, 424242), "Media not found");

    auto begun = server.media->begin_upload(up, GENERAL_CHANNEL_ID, "half.bin", 20, "application/octet-stream",
                                            false, 0);
    ASSERT_TRUE(begun.ok);
    // An upload that has begun but is not finalized is refused with the same text as a missing
    // item.
    EXPECT_EQ(refusal(reader, begun.media_id), "Media not found") << "still uploading";

    // A JPEG whose metadata strip is deferred is not final until the strip ends.
    const uint64_t plain = stored(up, 10);
    const std::string path = server.media->get_full_path(plain);
    const uint64_t jpeg_id = server.media->begin_upload(up, GENERAL_CHANNEL_ID, "q.jpeg", 4, "application/x", false,
                                                        0).media_id;
    const Bytes four{1, 2, 3, 4};
    ASSERT_TRUE(server.media->write_chunk(jpeg_id, 0, four.data(), four.size()));
    // Passing true leaves a strip pending and returns its path. Until end_strip runs, the item is
    // refused as not found.
    const auto finished = server.media->finalize_upload(jpeg_id, true);
    ASSERT_TRUE(finished.ok) << finished.error;
    ASSERT_FALSE(finished.strip_path.empty());
    EXPECT_EQ(refusal(reader, jpeg_id), "Media not found") << "strip under way";
    server.media->end_strip(jpeg_id);
    request(reader, jpeg_id);
    EXPECT_TRUE(receive(reader).at(0).second.complete);

    // The file is deleted from disk behind the store's back. Its record still exists, so the
    // refusal names the failed open instead of a missing item.
    std::filesystem::remove(path);
    EXPECT_EQ(refusal(reader, plain), "Failed to open media file");

    const uint64_t gone = stored(up, 10);
    // Removing the file through the store gives its own refusal text, distinct from an id that
    // never existed.
    ASSERT_TRUE(server.media->remove_file(gone));
    EXPECT_EQ(refusal(reader, gone), "This file was removed from the server");
}

TEST_F(Downloads, LastRecipientsAcknowledgementPurgesAndTellsEveryUploaderSession) {
    Peer uploader = member("up");
    // The uploader has a second session, and both of its sessions must be told of the purge.
    Peer uploader_phone = connect();
    log_in(uploader_phone.session->id, uploader.session->user_id, "up");
    Peer a = member("a");
    Peer b = member("b");
    Peer b_again = connect();
    log_in(b_again.session->id, b.session->user_id, "b");
    Peer c = member("c");
    const uint64_t id = stored(uploader.session->user_id, 70000, GENERAL_CHANNEL_ID, true);
    // One pending row is stored per recipient, so three rows to start.
    server.media->set_pending_recipients(id, {a.session->user_id, b.session->user_id, c.session->user_id});
    const std::string path = server.media->get_full_path(id);
    auto ack = [&](Peer& p) { call(&OrvaneServer::handle_media_download_ack, *p.session, MediaDownloadAck{id}); };
    auto pending = [&] { return scalar(*server.db, "SELECT COUNT(*) FROM media_pending_recipients"); };

    // This session has completed nothing yet, so its acknowledgement is ignored.
    ack(a);  // nothing completed on this session yet
    EXPECT_EQ(pending(), 3);
    for (Peer* p : {&a, &b, &c}) {
        request(*p, id);
        ASSERT_TRUE(receive(*p).at(0).second.complete);
    }
    // An acknowledgement counts only for a download completed on that same session. b completed on
    // its first session, so this one changes nothing.
    ack(b_again);  // b's download completed on another session
    EXPECT_EQ(pending(), 3);
    ack(a);
    ack(b);
    EXPECT_EQ(pending(), 1);
    // One recipient is still pending, so the file stays on disk.
    EXPECT_TRUE(std::filesystem::exists(path));
    // Earlier frames are drained, so the notifications read below come from the purge alone.
    drain_all();
    // The last recipient's acknowledgement removes the final pending row and deletes the file.
    // Every session of the uploader is then told.
    ack(c);
    EXPECT_EQ(pending(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    for (Peer* p : {&uploader, &uploader_phone})
        EXPECT_EQ(next_record<MediaDeliveredNotify>(*p->client, MessageType::MediaDeliveredNotify).media_id, id);
    // Once purged, the item is refused as removed from the server.
    EXPECT_EQ(refusal(a, id), "This file was removed from the server");
}

}  // namespace
}  // namespace orvane::server::test
