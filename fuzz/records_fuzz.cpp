// libFuzzer target for the record readers. The first input byte picks a record,
// the rest is its payload. A reader must never crash or read outside its input,
// and whatever it accepts must write back to bytes that read to the same bytes.
//
// Build (clang):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DORVANE_FUZZ=ON \
//       -DORVANE_SANITIZE=ON -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF
//   cmake --build build/fuzz --target records_fuzz && build/fuzz/fuzz/records_fuzz -max_total_time=60
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/protocol/records.h"

using namespace orvane;

namespace {

template <class T>
void check(const uint8_t* data, size_t size) {
    BinaryReader r(data, size);
    T first;
    if (!deserialize(r, first)) return;
    BinaryWriter w1;
    serialize(w1, first);
    BinaryReader r2(w1.data());
    T second;
    if (!deserialize(r2, second)) std::abort();
    BinaryWriter w2;
    serialize(w2, second);
    if (w1.data() != w2.data()) std::abort();
}

using Checker = void (*)(const uint8_t*, size_t);

template <class... Ts>
constexpr std::array<Checker, sizeof...(Ts)> checkers() {
    return {&check<Ts>...};
}

const auto kCheckers = checkers<
    // shared
    ServerNotice, AttachmentInfo, ReactionInfo, EmbedField, MessageEmbed, MessageSignature, PostRef,
    TextMessageBroadcast, ChannelDescriptor, UserInfo, FriendInfo, RoleDescriptor, DmDeliver,
    // handshake and account
    ServerHello, AuthLoginRequest, AuthLoginResponse, AuthRegisterRequest, AuthRegisterResponse, Auth2faRequired,
    Auth2faVerify, Auth2faResult, TotpSetupResponse, TotpConfirm, TotpConfirmResponse, TotpDisable,
    TotpDisableResponse, TotpAdminReset, TotpAdminResetResponse, ServerCapabilities, PushDeviceRegister,
    PushDeviceRegisterAck, PushDeviceUnregister, UserChannelMute, UserMutesSync, UserMuteSet, PasswordChangeRequest,
    PasswordChangeResponse,
    // channels and messages
    ChannelListResponse, ChannelCreateRequest, ChannelCreateResponse, ChannelDeleteRequest, ChannelDeleteResponse,
    ChannelJoin, ChannelLeave, ChannelUserEvent, EncryptedChannelAddMember, EncryptedChannelAddMemberResponse,
    TextMessageSend, TextMessageHistoryRequest, TextMessageHistoryResponse, TypingIndicator, TypingBroadcast,
    MessagePinRequest, MessagePinBroadcast, PinnedMessagesRequest, PinnedMessagesResponse, MessageSearchRequest,
    MessageSearchResponse, ChannelMarkRead, ChannelReadMarkerEntry, ChannelReadMarkersSync, ChannelReadMarkerUpdated,
    ChannelBacklogSinceRequest, ChannelBacklogSinceResponse, ChannelEventsSinceRequest, MessageEditEvent,
    MessageDeleteEvent, ReactionEvent, ChannelEventsSinceResponse,
    // media
    MediaUploadStart, MediaUploadAck, MediaUploadChunk, MediaUploadComplete, MediaUploadResult, MediaDownloadRequest,
    MediaDownloadStart, MediaDownloadChunk, MediaDownloadComplete, MediaDownloadError, MediaDownloadAck,
    MediaDeliveredNotify, MediaDownloadCancel,
    // voice and video
    VoiceJoinRequest, VoiceJoinResponse, VoiceLeave, VoiceStateUpdate, VoiceUserList, VoiceInvite,
    VoiceInviteReceived, VoiceWhisperSet, VoiceWhisperState, VoiceChannelKeyDistribute, VideoStreamStartRequest,
    VideoStreamStartResponse, VideoStreamStop, VideoStreamStarted, VideoStreamStopped, VideoWatchRequest,
    VideoWatchResponse, VideoUnwatch, VideoKeyframeRequest, VideoQualityReport>();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    kCheckers[data[0] % kCheckers.size()](data + 1, size - 1);
    return 0;
}
