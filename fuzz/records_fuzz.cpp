// libFuzzer target for every record reader: the records each message type
// carries, and the records that only appear inside others. The first two input
// bytes pick a record, the rest is its payload. A reader must never crash or read
// outside its input, and whatever it accepts must write back to bytes that read
// to the same bytes.
// Seeds: one sample with distinct values per record.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/protocol/carried_records.h"
#include "fuzz/seeds.h"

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

template <class T>
std::vector<uint8_t> sample_bytes() {
    T sample{};
    wire::SampleGen gen;
    wire_sample(sample, gen);
    BinaryWriter w;
    serialize(w, sample);
    return w.data();
}

struct Entry {
    const char* name;
    void (*check)(const uint8_t*, size_t);
    std::vector<uint8_t> (*sample)();
};

#define ENTRY(Name, Record) Entry{#Name, &check<Record>, &sample_bytes<Record>},
#define ELEMENT(Record) ENTRY(Record, Record)

const Entry kEntries[] = {
    ORVANE_CARRIED_RECORDS(ENTRY)
    // Records that travel only inside other records.
    ELEMENT(AdminMemberInfo) ELEMENT(AttachmentInfo) ELEMENT(AuditLogEntry) ELEMENT(AutoModRule)
    ELEMENT(BanListEntry) ELEMENT(ChannelDescriptor) ELEMENT(ChannelPermOverride) ELEMENT(ChannelReadMarkerEntry)
    ELEMENT(ConnectionLogEntry) ELEMENT(CustomEmojiDescriptor) ELEMENT(DmConversationDescriptor)
    ELEMENT(DmThreadDescriptor) ELEMENT(EmbedField) ELEMENT(EncChannelMember) ELEMENT(FriendInfo)
    ELEMENT(GifLibraryEntry) ELEMENT(IpBanListEntry) ELEMENT(LinkPreviewData) ELEMENT(LoginRecord)
    ELEMENT(MemberRoleInfo) ELEMENT(MessageDeleteEvent) ELEMENT(MessageEditEvent) ELEMENT(MessageEmbed)
    ELEMENT(MessageSignature) ELEMENT(ModNote) ELEMENT(PendingUserInfo) ELEMENT(PollOption) ELEMENT(PostRef)
    ELEMENT(ReactionEvent) ELEMENT(ReactionInfo) ELEMENT(ReportEntry) ELEMENT(RoleDescriptor) ELEMENT(RoleExpiry)
    ELEMENT(ScheduledMessageDescriptor) ELEMENT(ServerSettingEntry) ELEMENT(ServerThemeColor)
    ELEMENT(SlashCommandDef) ELEMENT(SoundboardEntry) ELEMENT(StorageFile) ELEMENT(StorageUsage)
    ELEMENT(ThreadDescriptor) ELEMENT(TrustedDevice) ELEMENT(UserChannelMute) ELEMENT(UserInfo)
    ELEMENT(UserSettingEntry) ELEMENT(WebhookInfo)
};

#undef ELEMENT
#undef ENTRY

constexpr size_t kCount = sizeof kEntries / sizeof kEntries[0];
static_assert(kCount <= 0x10000, "two selector bytes");

void write_seeds(const char* dir) {
    for (size_t i = 0; i < kCount; ++i) {
        std::string input{static_cast<char>(i), static_cast<char>(i >> 8)};
        const auto payload = kEntries[i].sample();
        input.append(payload.begin(), payload.end());
        fuzz::write_seed(dir, std::to_string(i) + "_" + kEntries[i].name, input);
    }
    std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = fuzz::seed_dir()) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t pick = (data[0] | static_cast<size_t>(data[1]) << 8) % kCount;
    kEntries[pick].check(data + 2, size - 2);
    return 0;
}
