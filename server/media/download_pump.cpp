// The download pump (download_pump.h). A file is opened at the first turn of
// a pass that reads it and closed when its entry ends or the pass does: none
// is held open between passes. Each chunk is read straight into the frame
// that leaves, so its bytes are copied once, by the read.
#include "server/media/download_pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/binary_writer.h"
#include "common/little_endian.h"
#include "common/packet.h"
#include "common/protocol/media_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/download_queue.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server::media {

namespace {

// No room: over the limit, or a connection that can take nothing more
// (its session goes at the next poll; reading the file for it is waste).
bool output_full(ClientSession& session) {
    if (!session.connection) return false;
    if (session.connection->failed()) return true;
    return session.connection->unsent_bytes() > DOWNLOAD_UNSENT_LIMIT;
}

// The files open in one pass, one per session (its front entry's), so a
// session taking several turns reads through one descriptor.
class PassFiles {
public:
    PassFiles() = default;
    PassFiles(const PassFiles&) = delete;
    PassFiles& operator=(const PassFiles&) = delete;
    ~PassFiles() {
        for (const Open& f : open_) ::close(f.fd);
    }

    // The descriptor of the session's entry `d`, opened at its first use;
    // -1 when the file cannot be opened.
    int fd_for(uint32_t session_id, const PendingDownload& d) {
        for (const Open& f : open_)
            if (f.session_id == session_id && f.media_id == d.media_id) return f.fd;
        const int fd = ::open(d.file_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) open_.push_back({session_id, d.media_id, fd});
        return fd;
    }
    // The session's entry has ended.
    void close_for(uint32_t session_id) {
        std::erase_if(open_, [&](const Open& f) {
            if (f.session_id != session_id) return false;
            ::close(f.fd);
            return true;
        });
    }

private:
    struct Open {
        uint32_t session_id;
        uint64_t media_id;
        int fd;
    };
    std::vector<Open> open_;
};

// Up to `cap` bytes at `offset`; 0 at the end, -1 on a read error.
ssize_t read_at(int fd, uint64_t offset, uint8_t* out, size_t cap) {
    for (;;) {
        const ssize_t n = ::pread(fd, out, cap, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Sends the front entry's start record if it has not left and returns its
// file; an entry whose file cannot be opened gets its error and leaves the
// queue (-1).
int ready_front(OrvaneServer& server, ClientSession& session, PassFiles& files) {
    PendingDownload& d = session.downloads.front();
    const int fd = files.fd_for(session.id, d);
    if (fd < 0) {
        reply(server, session, MessageType::MediaDownloadError, MediaDownloadError{d.media_id, "Failed to open media file"});
        session.downloads.pop_front();
        return -1;
    }
    if (!d.started) {
        session.send_packet(d.start_packet);
        d.started = true;
    }
    return fd;
}

// Reads the next chunk of `d` straight into its frame and queues it. The
// bytes read; 0 at the end of the file (or of what the chunk's 32-bit offset
// reaches) and after a read error, which is logged: the file is then sent as
// far as it was read.
size_t send_chunk(ClientSession& session, PendingDownload& d, int fd) {
    if (d.bytes_sent > std::numeric_limits<uint32_t>::max()) return 0;
    auto failed = [&] {
        std::fprintf(stderr, "[Media] Read failed for download %llu at %llu: sent as far as read\n",
                     static_cast<unsigned long long>(d.media_id), static_cast<unsigned long long>(d.bytes_sent));
        return size_t{0};
    };
    // At the stored size the file has usually ended: a one-byte look says so
    // without making a chunk's room for nothing.
    if (d.bytes_sent >= d.size) {
        uint8_t probe;
        const ssize_t n = read_at(fd, d.bytes_sent, &probe, 1);
        if (n < 0) return failed();
        if (n == 0) return 0;
    }
    // The record encoded with no bytes, framed; its bytes field, the last,
    // then follows in place, and its count (the encoding's last four bytes)
    // and the frame's length are set once the read says how many there are.
    BinaryWriter head;
    serialize(head, MediaDownloadChunk{d.media_id, static_cast<uint32_t>(d.bytes_sent), {}});
    std::vector<uint8_t> frame = build_packet(static_cast<uint16_t>(MessageType::MediaDownloadChunk), head);
    const size_t prefix = frame.size();
    frame.resize(prefix + DOWNLOAD_CHUNK_BYTES);
    const ssize_t n = read_at(fd, d.bytes_sent, frame.data() + prefix, DOWNLOAD_CHUNK_BYTES);
    if (n < 0) return failed();
    if (n == 0) return 0;
    const size_t got = static_cast<size_t>(n);
    frame.resize(prefix + got);
    put_u32_le(frame.data(), static_cast<uint32_t>(head.size() + got));
    put_u32_le(frame.data() + prefix - 4, static_cast<uint32_t>(got));
    session.send_packet(std::make_shared<const std::vector<uint8_t>>(std::move(frame)));
    d.bytes_sent += got;
    return got;
}

enum class Turn { Chunk, Full, Empty };

// One turn of the session: at most one chunk, with the records around it
// that need no read (complete records of files read to their end, errors,
// the next file's start). Chunk: one was sent (its bytes added to `read`);
// Full: the output has no room; Empty: the queue is.
Turn take_turn(OrvaneServer& server, ClientSession& session, PassFiles& files, size_t& read) {
    for (;;) {
        if (session.downloads.empty()) return Turn::Empty;
        if (output_full(session)) return Turn::Full;
        const int fd = ready_front(server, session, files);
        if (fd < 0) continue;
        if (output_full(session)) return Turn::Full;
        PendingDownload& d = session.downloads.front();
        const size_t n = send_chunk(session, d, fd);
        if (n > 0) {
            read += n;
            return Turn::Chunk;
        }
        reply(server, session, MessageType::MediaDownloadComplete, MediaDownloadComplete{d.media_id});
        session.completed_downloads.insert(d.media_id);
        files.close_for(session.id);
        session.downloads.pop_front();
    }
}

}  // namespace

size_t pump_downloads(OrvaneServer& server) {
    DownloadRota& rota = server.connections->download_sessions();
    if (rota.empty()) return 0;
    PassFiles files;
    size_t read = 0;
    // Rounds of one turn per session; only a session that took a chunk can
    // take another (nothing is sent meanwhile).
    std::vector<uint32_t> round = rota.in_turn();
    std::vector<uint32_t> again;
    while (!round.empty()) {
        for (uint32_t id : round) {
            if (read + DOWNLOAD_CHUNK_BYTES > DOWNLOAD_PASS_SHARE) {
                server.connections->wake();
                return read;
            }
            ClientSession* s = server.connections->get_session(id);
            const Turn turn = s ? take_turn(server, *s, files, read) : Turn::Empty;
            if (turn == Turn::Empty) rota.erase(id);
            if (turn != Turn::Chunk) continue;
            rota.served(id);
            again.push_back(id);
        }
        round.swap(again);
        again.clear();
    }
    return read;
}

void start_front_download(OrvaneServer& server, ClientSession& session) {
    PassFiles files;
    while (!session.downloads.empty() && !session.downloads.front().started && !output_full(session))
        ready_front(server, session, files);
}

}  // namespace orvane::server::media
