// The download pump: sends a session's queued files as start, 64 KiB chunks
// and complete records, paced by the connection's unsent output so a slow
// reader never holds more than the limit plus one chunk in memory. The file
// is reopened and sought at every call and never held open between passes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/protocol/media_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/download_queue.h"
#include "server/net/client_session.h"

namespace orvane::server {

namespace {

// No room: over the limit, or a connection that can take nothing more
// (its session goes at the next poll; reading the file for it is waste).
bool output_full(ClientSession& session) {
    if (!session.connection) return false;
    if (session.connection->failed()) return true;
    return session.connection->unsent_bytes() > media::DOWNLOAD_UNSENT_LIMIT;
}

class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Up to `cap` bytes at `offset`; 0 at the end, -1 on a read error.
    ssize_t read_at(uint64_t offset, uint8_t* out, size_t cap) const {
        for (;;) {
            const ssize_t n = ::pread(fd_, out, cap, static_cast<off_t>(offset));
            if (n >= 0 || errno != EINTR) return n;
        }
    }

private:
    int fd_;
};

enum class Step { Finished, Paused };

// Sends what the output allows of the front entry.
Step pump_front(OrvaneServer& server, ClientSession& session) {
    PendingDownload& d = session.downloads.front();
    const uint64_t id = d.media_id;
    OpenFile file(d.file_path);
    if (!file.ok()) {
        reply(server, session, MessageType::MediaDownloadError, MediaDownloadError{id, "Failed to open media file"});
        return Step::Finished;
    }
    if (!d.started) {
        session.send_packet(d.start_packet);
        d.started = true;
    }
    MediaDownloadChunk chunk;  // its data is the one read buffer of this opened file
    chunk.media_id = id;
    for (;;) {
        if (output_full(session)) return Step::Paused;
        // The chunk's offset field is 32 bits: a file grown past it ends there.
        if (d.bytes_sent > std::numeric_limits<uint32_t>::max()) break;
        chunk.data.resize(media::DOWNLOAD_CHUNK_BYTES);
        const ssize_t n = file.read_at(d.bytes_sent, chunk.data.data(), chunk.data.size());
        if (n < 0) {
            std::fprintf(stderr, "[Media] Read failed for download %llu at %llu: sent as far as read\n",
                         static_cast<unsigned long long>(id), static_cast<unsigned long long>(d.bytes_sent));
            break;
        }
        if (n == 0) break;
        chunk.offset = static_cast<uint32_t>(d.bytes_sent);
        chunk.data.resize(static_cast<size_t>(n));
        reply(server, session, MessageType::MediaDownloadChunk, chunk);
        d.bytes_sent += static_cast<uint64_t>(n);
    }
    reply(server, session, MessageType::MediaDownloadComplete, MediaDownloadComplete{id});
    session.completed_downloads.insert(id);
    return Step::Finished;
}

}  // namespace

void OrvaneServer::send_pending_download_chunks(ClientSession& session) {
    while (!session.downloads.empty()) {
        if (output_full(session)) return;
        if (pump_front(*this, session) == Step::Paused) return;
        session.downloads.pop_front();
    }
}

}  // namespace orvane::server
