// One client connection and what the server knows about it. Sessions belong to
// the ConnectionManager and are handed out as plain references that stay valid
// until the reap that follows their removal. Main thread only.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/session_token.h"
#include "server/net/pending_download.h"
#include "server/net/tcp_connection.h"

namespace orvane::server {

class ChannelManager;

// The channels a session has joined: what the channel broadcasts reach.
// Anyone reads it; only ChannelManager writes it (session_join and the rest),
// so that its count of joined sessions per channel stays equal to a walk over
// these sets. Main thread only.
class JoinedChannels {
public:
    bool contains(uint32_t channel_id) const { return ids_.contains(channel_id); }
    bool empty() const { return ids_.empty(); }
    std::size_t size() const { return ids_.size(); }
    // Ascending channel ids.
    std::set<uint32_t>::const_iterator begin() const { return ids_.begin(); }
    std::set<uint32_t>::const_iterator end() const { return ids_.end(); }

private:
    friend class ChannelManager;
    std::set<uint32_t> ids_;
};

struct ClientSession {
    uint32_t id = 0;  // from 1, never reused while the server runs
    bool authenticated = false;
    bool pending_approval = false;  // only routes allowed before approval run
    uint32_t user_id = 0;           // 0 before login
    SessionToken token;             // login token; zero before login
    std::string username;
    uint8_t client_version = 0;  // low byte of the first frame's protocol field
    bool version_checked = false;
    bool closing = false;          // removed: no dispatch, hidden from lookups and fan-out
    bool waits_for_output = false;  // its socket is watched for room to write (connection_manager)
    bool auth_in_flight = false;   // a password job of this session is on the work pool
    uint64_t device_id = 0;        // trusted-device row of the login; 0 = none
    // Name whose second-factor lock took this session's challenge: a late
    // answer is told of the lock instead of an unknown challenge.
    std::string locked_2fa_name;
    JoinedChannels joined_channels;
    uint32_t voice_channel_id = 0;  // voice channel or direct call; 0 = none
    SessionToken voice_token;
    std::array<bool, 2> voice_flags{};
    SessionToken video_token;
    bool video_active = false;
    bool video_flag = false;
    uint16_t video_width = 0;
    uint16_t video_height = 0;
    uint8_t video_byte = 0;
    std::set<uint32_t> watching;  // user ids of the streamers this session watches
    std::unique_ptr<TcpConnection> connection;
    int64_t previous_seen_at = 0;  // ms
    std::string previous_ip;
    uint32_t failed_logins_since = 0;
    int64_t last_failed_login_at = 0;  // ms
    int64_t created_at = 0;            // ms, account creation
    uint32_t rules_accepted_version = 0;
    int64_t last_heartbeat = 0;  // ms since the epoch; the accept time until the first heartbeat
    sockaddr_in address{};       // peer address and port as accepted (network order)
    int64_t accepted_steady_ms = 0;  // steady-clock ms at accept (handshake and visitor time limits)
    std::deque<PendingDownload> downloads;
    // The login replay of waiting direct messages still to send, page by page
    // as the output drains (server/social/dm_login_sync); the session only
    // stores where it stands.
    bool dm_replay_active = false;
    int64_t dm_replay_after_time = 0;
    uint64_t dm_replay_after_id = 0;
    uint64_t dm_replay_last_id = 0;
    std::set<uint64_t> completed_downloads;  // media ids sent and not yet acknowledged
    // Frames dropped as unauthenticated / of an unknown type. Only the first of
    // each is logged; the disconnect line reports the totals.
    uint32_t unauthenticated_dropped = 0;
    uint32_t unknown_type_dropped = 0;
    // Appends a complete frame (from build_packet) when the connection is
    // open and not failed; otherwise drops it. A frame that
    // would take the unsent output over its bound fails the connection, and
    // the next poll disconnects the session.
    void send_packet(const std::vector<uint8_t>& frame) { send_packet(frame.data(), frame.size()); }
    void send_packet(const uint8_t* data, size_t len);
    // The same for a frame other sessions may queue too: a large one is held
    // by reference, not copied (never null).
    void send_packet(const SharedFrame& frame);

    // Dotted-decimal peer address.
    std::string ip() const;
    // Peer port in host order.
    uint16_t port() const { return ntohs(address.sin_port); }
    // Peer address in network byte order.
    uint32_t ip_u32() const { return address.sin_addr.s_addr; }
};

}  // namespace orvane::server
