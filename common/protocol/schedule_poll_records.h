// Records of the scheduled-message block (0x1100-0x1106) and the poll block
// (0x1200-0x1207). Times are ms since the epoch unless a field says seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

struct ScheduledMessageCreate {
    uint32_t channel_id = 0;
    std::string content;
    std::vector<uint8_t> encrypted_content;
    // Read and never used; 32 bits each on the wire, the low bits of each slot.
    std::vector<uint64_t> id_list;
    uint64_t send_at = 0;
};
ORVANE_DECLARE_RECORD(ScheduledMessageCreate);

struct ScheduledMessageCreated {
    bool success = false;
    uint64_t id = 0;  // 0 when none was made
    std::string message;
};
ORVANE_DECLARE_RECORD(ScheduledMessageCreated);

struct ScheduledMessageDeleted {
    bool success = false;
    uint64_t id = 0;
    std::string message;
};
ORVANE_DECLARE_RECORD(ScheduledMessageDeleted);

struct ScheduledMessageDelete {
    uint64_t id = 0;
};
ORVANE_DECLARE_RECORD(ScheduledMessageDelete);

struct ScheduledMessageDescriptor {
    uint64_t id = 0;
    uint32_t channel_id = 0;
    std::string channel_name;  // empty when the channel is gone
    std::string content;
    std::vector<uint8_t> encrypted_content;
    uint64_t send_at = 0;
    uint64_t created_at = 0;
};
ORVANE_DECLARE_RECORD(ScheduledMessageDescriptor);

struct ScheduledMessageListResponse {
    std::vector<ScheduledMessageDescriptor> messages;  // earliest send_at first
};
ORVANE_DECLARE_RECORD(ScheduledMessageListResponse);

struct ScheduledMessageFired {
    uint64_t id = 0;
    uint32_t channel_id = 0;
    uint64_t message_id = 0;  // only the low 32 bits travel
};
ORVANE_DECLARE_RECORD(ScheduledMessageFired);

struct PollCreate {
    uint32_t channel_id = 0;
    std::string question;
    std::vector<std::string> options;  // u8 count
    bool anonymous = false;
    bool multi_select = false;
    uint32_t duration_sec = 0;  // 0 = open until closed
};
ORVANE_DECLARE_RECORD(PollCreate);

struct PollCreateResponse {
    bool success = false;
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    std::string message;
};
ORVANE_DECLARE_RECORD(PollCreateResponse);

struct PollVote {
    uint64_t poll_id = 0;
    uint8_t option_index = 0;
    bool remove = false;  // true withdraws the vote for that option
};
ORVANE_DECLARE_RECORD(PollVote);

struct PollClose {
    uint64_t poll_id = 0;
};
ORVANE_DECLARE_RECORD(PollClose);

struct PollOption {
    uint8_t index = 0;
    std::string text;
    uint16_t vote_count = 0;
    std::vector<uint32_t> voter_ids;  // empty for an anonymous poll
};
ORVANE_DECLARE_RECORD(PollOption);

struct PollVoteBroadcast {
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::vector<PollOption> options;  // u8 count
    bool closed = false;
};
ORVANE_DECLARE_RECORD(PollVoteBroadcast);

struct PollCloseBroadcast {
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::vector<PollOption> options;  // u8 count
};
ORVANE_DECLARE_RECORD(PollCloseBroadcast);

}  // namespace orvane
