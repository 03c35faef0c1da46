// An upload as the transport delivers it: chunk frames that reach the server
// in reads of any size, from single bytes (headers and record fields split)
// to 64 KiB, are written from the read buffer and stored byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/packet.h"
#include "common/protocol/media_records.h"
#include "server/media/media_store.h"
#include "server/net/tcp_connection.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using Bytes = std::vector<uint8_t>;

class UploadReads : public orvane::test::LiveServer {
protected:
    // Sends `n` bytes alone and runs passes until the server has read them,
    // so that one read takes exactly this piece.
    void deliver(Peer& p, const uint8_t* data, size_t n) {
        const uint64_t before = TcpConnection::total_bytes_in.load();
        ASSERT_TRUE(p.client->send_raw(data, n));
        for (int i = 0; i < 1000 && TcpConnection::total_bytes_in.load() < before + n; ++i) server.run_pass();
        ASSERT_EQ(TcpConnection::total_bytes_in.load(), before + n);
    }
};

TEST_F(UploadReads, ChunksReadInPiecesOfOneByteTo64KiBAreStoredByteExact) {
    Peer owner = administrator("owner");
    Bytes file(150000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
    const MediaUploadAck ack = [&] {
        call(&OrvaneServer::handle_media_upload_start, *owner.session,
             MediaUploadStart{"f.bin", static_cast<uint32_t>(file.size()), "application/octet-stream",
                              orvane::test::GENERAL, false, 0});
        return orvane::test::next_record<MediaUploadAck>(*owner.client, MessageType::MediaUploadAck);
    }();
    ASSERT_TRUE(ack.success) << ack.message;

    // The chunk frames back to back: 64 KiB, 64 KiB and the rest.
    Bytes stream;
    for (size_t at = 0; at < file.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, file.size() - at);
        const MediaUploadChunk chunk{ack.media_id, static_cast<uint32_t>(at),
                                     Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                                           file.begin() + static_cast<std::ptrdiff_t>(at + n))};
        const Bytes f = build_packet(static_cast<uint16_t>(MessageType::MediaUploadChunk), orvane::test::encode(chunk));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Forty single bytes split the first header and record fields; then
    // pieces around the frame and read-piece sizes, taken in turn.
    const size_t pieces[] = {2, 7, 8, 9, 4095, 8192, 8193, 16384, 65535, 65536, 3, 1, 24};
    size_t sent = 0;
    for (size_t i = 0; sent < stream.size(); ++i) {
        const size_t n = std::min(i < 40 ? size_t{1} : pieces[i % std::size(pieces)], stream.size() - sent);
        deliver(owner, stream.data() + sent, n);
        sent += n;
    }

    ASSERT_TRUE(orvane::test::send_record(*owner.client, MessageType::MediaUploadComplete,
                                          MediaUploadComplete{ack.media_id, "", {}, {}, ""}));
    const auto result = orvane::test::next_record<MediaUploadResult>(*owner.client, MessageType::MediaUploadResult);
    ASSERT_TRUE(result.success) << result.message;
    std::ifstream in(server.media->get_full_path(ack.media_id), std::ios::binary);
    const Bytes stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(stored, file);
}

}  // namespace
}  // namespace orvane::server::test
