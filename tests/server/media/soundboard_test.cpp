// The soundboard against an in-process server, with a stand-in converter first
// on the search path: the format test and duration rule, the converter's
// arguments and every way a conversion ends, the queue, the refusals, the
// list, deletes with their entry-sound reset, updates and plays; and, with the
// real converter, the upload limit on a conversion's output.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/protocol/soundboard_records.h"
#include "server/auth/mute_type.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/media/media_store.h"
#include "server/media/sound_conversion.h"
#include "tests/server/media/real_ffmpeg.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/fake_converter.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using media::AudioFormat;

constexpr const char* NO_MEDIA = "Referenced media file does not exist";
constexpr const char* BAD_FORMAT = "Unrecognized audio format. Supported: WAV, MP3, OGG, FLAC.";
constexpr const char* CONVERT_FAILED = "Failed to convert audio to WAV. Please upload a WAV file.";

// Returns at least 64 bytes: the head, then a filler of 0x55, so nothing past the head reads as
// zeros. For example, starting_with({'I', 'D', '3'}) gives I, D, 3 and then 61 bytes of 0x55. A
// head longer than `size` is kept whole.
Bytes starting_with(std::initializer_list<uint8_t> head, size_t size = 64) {
    Bytes b(std::max(size, head.size()), 0x55);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}
// A WAV header's first 12 bytes, then zeros up to `size` (at least 12).
Bytes wav(size_t size) {
    // Taking the max with 12 keeps the 12-byte copy below inside the buffer even for wav(0).
    Bytes b(std::max<size_t>(size, 12), 0);
    // The literal is 13 bytes with its terminator, so copying 12 leaves out the terminator. The
    // RIFF size field stays zero, so only the RIFF and WAVE tags mark the data as WAV.
    std::memcpy(b.data(), "RIFF\0\0\0\0WAVE", 12);
    return b;
}

TEST(SoundFormat, JudgedOnTheFirstTwelveBytes) {
    struct Case {
        Bytes head;
        AudioFormat format;
    };
    // The RIFF/AVI case shows that bytes 8 to 11 decide between WAV and Unknown. The 0xFF cases
    // test the MPEG frame sync: 0xFF followed by a byte whose top three bits are set. 0xFB and
    // 0xE0 have those bits and 0x1F does not, and a two-byte buffer is enough for the check.
    const Case cases[] = {
        {wav(12), AudioFormat::Wav},
        {starting_with({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}), AudioFormat::Unknown},
        {starting_with({'I', 'D', '3'}), AudioFormat::Mp3},
        {starting_with({0xFF, 0xFB}), AudioFormat::Mp3},
        {{0xFF, 0xE0}, AudioFormat::Mp3},
        {starting_with({0xFF, 0x1F}), AudioFormat::Unknown},
        {starting_with({'O', 'g', 'g', 'S'}), AudioFormat::Ogg},
        {starting_with({'f', 'L', 'a', 'C'}), AudioFormat::Flac},
        {{'R', 'I', 'F', 'F'}, AudioFormat::Unknown},  // the missing bytes count as zero
        {{}, AudioFormat::Unknown},
    };
    for (const Case& c : cases) {
        // The head's raw bytes are printed as the trace, so a failing case can be matched to its
        // bytes.
        SCOPED_TRACE(std::string(c.head.begin(), c.head.end()));
        EXPECT_EQ(media::classify_audio(c.head.data(), c.head.size()), c.format);
    }
    // A path that cannot be opened is classified as Unknown rather than raising an error. The
    // refusals test relies on this: a media row whose file is gone is answered with BAD_FORMAT.
    EXPECT_EQ(media::read_audio_format("/nonexistent/file"), AudioFormat::Unknown);

    // The duration is the data after a 44-byte header at 96000 bytes per second (48000 Hz, one
    // channel, 16-bit). 44 + 48000 bytes gives 48000 / 96000 = 0.5 s. A file of 44 bytes or fewer
    // gives 0, never a negative value.
    EXPECT_EQ(media::sound_duration_sec(0), 0.0f);
    EXPECT_EQ(media::sound_duration_sec(44), 0.0f);
    EXPECT_EQ(media::sound_duration_sec(44 + 48000), 0.5f);
    EXPECT_EQ(media::sound_duration_sec(44 + 96000), 1.0f);
}

class SoundboardFixture : public LiveServer {
protected:
    // Each test starts with conversions enabled and a keeper who holds only MANAGE_SOUNDBOARD. The
    // tests use the keeper as the uploader unless told otherwise.
    void SetUp() override {
        LiveServer::SetUp();
        server.ffmpeg_available = true;
        keeper = moderator("keeper", MANAGE_SOUNDBOARD);
    }

    // A finished upload of `user` (the keeper by default); its media id.
    uint64_t stored(const Bytes& data, const std::string& name = "clip.mp3", uint32_t user = 0) {
        // A user of 0 selects the keeper, so a real user id of 0 cannot be passed to this helper.
        if (user == 0) user = keeper.session->user_id;
        // The MIME type is always recorded as audio/mpeg, whatever the bytes are. That is why a
        // failed conversion is later expected to leave "audio/mpeg" in place, even for FLAC.
        const auto out = server.media->begin_upload(user, GENERAL, name, static_cast<uint32_t>(data.size()),
                                                    "audio/mpeg", false, 0);
        EXPECT_TRUE(out.ok) << out.error;
        // The whole file is written as a single chunk at offset 0.
        EXPECT_TRUE(server.media->write_chunk(out.media_id, 0, data.data(), data.size()));
        EXPECT_TRUE(server.media->finalize_upload(out.media_id, false).ok);
        return out.media_id;
    }
    std::string path_of(uint64_t media_id) { return server.media->get_full_path(media_id); }

    void send_upload(Peer& p, const std::string& name, uint64_t media_id, const std::string& emoji = "") {
        call(&OrvaneServer::handle_soundboard_upload, *p.session, SoundboardUpload{name, media_id, emoji});
    }
    // Sends the upload, lets any conversion finish and reads the answer.
    SoundboardUploadResponse upload(Peer& p, const std::string& name, uint64_t media_id) {
        // The answer to a conversion comes from a later pass, so settle() must run before the
        // response is read. The third argument gives the read a longer wait than the default.
        send_upload(p, name, media_id);
        settle();
        return next_record<SoundboardUploadResponse>(*p.client, MessageType::SoundboardUploadResponse, 15000);
    }
    std::vector<SoundboardEntry> list_seen(Peer& p) {
        // Only the last list broadcast that arrived before a pong counts. An empty vector means
        // either that no list arrived or that the list was empty.
        const auto lists = decode_all<SoundboardListResponse>(frames_before_pong(*p.client),
                                                              MessageType::SoundboardListResponse);
        return lists.empty() ? std::vector<SoundboardEntry>{} : lists.back().sounds;
    }
    int64_t sounds() { return scalar(*server.db, "SELECT COUNT(*) FROM soundboard"); }

    Peer keeper;
};

// The FakeConverter member is built with the test object, before SetUp starts the server.
// RealSoundboardTest has no such member, so its server uses the real converter.
class SoundboardTest : public SoundboardFixture {
protected:
    FakeConverter converter;
};

TEST_F(SoundboardTest, ConvertsEachFormatWithItsOwnDemuxer) {
    struct Case {
        Bytes data;
        const char* demuxer;
    };
    const Case cases[] = {
        {starting_with({'I', 'D', '3'}), "mp3"},
        {starting_with({0xFF, 0xFB}), "mp3"},
        {starting_with({'O', 'g', 'g', 'S'}), "ogg"},
        {starting_with({'f', 'L', 'a', 'C'}), "flac"},
    };
    Peer viewer = member("viewer");
    // Each case is a 64-byte upload whose first bytes choose the format. The same name is used
    // every time, so the audit query at the end sees four rows for 'tune'.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.demuxer);
        const uint64_t id = stored(c.data, "tune.mp3");
        const std::string p = path_of(id);
        // Stdout is captured so the converter's log line can be checked below.
        testing::internal::CaptureStdout();
        const auto answer = upload(keeper, "tune", id);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(answer.success) << answer.message;
        EXPECT_NE(answer.sound_id, 0u);

        // The exact argument list is checked. The demuxer comes from the sniffed format, not from
        // the ".mp3" name. -fs caps the output at the store's file limit. The output goes to the
        // upload's path plus ".converted.wav".
        EXPECT_EQ(converter.args(), "-nostdin\n-hide_banner\n-loglevel\nerror\n-y\n-protocol_whitelist\nfile\n-f\n" +
                                        std::string(c.demuxer) + "\n-i\nfile:" + p +
                                        "\n-vn\n-map_metadata\n-1\n-ar\n48000\n-ac\n1\n-sample_fmt\ns16\n-fs\n" +
                                        std::to_string(server.media->max_file_bytes()) + "\n-f\nwav\nfile:" +
                                        p + ".converted.wav\n");
        // The WAV replaced the upload at its path; the name keeps its extension.
        EXPECT_EQ(path_of(id), p);
        // 192044 bytes is the 44-byte header plus 192000 bytes of data, which is 2 s at 96000
        // bytes per second. The list below expects duration_sec 2.0 for that reason.
        EXPECT_EQ(std::filesystem::file_size(p), 192044u);
        EXPECT_FALSE(std::filesystem::exists(p + ".converted.wav"));
        const auto info = server.media->get_media_info(id);
        EXPECT_EQ(info->mime_type, "audio/wav");
        EXPECT_EQ(info->size, 192044u);
        EXPECT_EQ(info->filename, "tune.mp3");
        EXPECT_NE(out.find("[Soundboard] Converted audio/mpeg -> WAV (192044 bytes)\n"), std::string::npos) << out;

        const auto list = list_seen(viewer);
        ASSERT_FALSE(list.empty());
        // The viewer's broadcast list ends with the sound just added, with the id from the answer
        // and the media id it was made from.
        EXPECT_EQ(list.back().id, answer.sound_id);
        EXPECT_EQ(list.back().media_id, id);
        EXPECT_EQ(list.back().duration_sec, 2.0f);
    }
    // One audit row per successful upload, four in all. Each has target_id 0 and the sound's name
    // as target_name.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'soundboard_upload' AND "
                                 "target_type = 'soundboard' AND target_id = 0 AND target_name = 'tune'"),
              4);
}

TEST_F(SoundboardTest, AFailedConversionLeavesTheUploadAsItWas) {
    // With a 300 ms limit, a converter in "hang" mode runs past the limit within the test's wait.
    server.media->set_conversion_limit(std::chrono::milliseconds(300));
    const Bytes original = starting_with({'I', 'D', '3'});
    // Four converter modes, chosen by name on the FakeConverter. Each must end with CONVERT_FAILED
    // and leave the stored bytes, path and MIME type untouched.
    for (const char* mode : {"small", "none", "fail", "hang"}) {
        SCOPED_TRACE(mode);
        converter.mode(mode);
        const uint64_t id = stored(original);
        const std::string p = path_of(id);
        const auto answer = upload(keeper, "clip", id);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.sound_id, 0u);
        EXPECT_EQ(answer.message, CONVERT_FAILED);
        EXPECT_FALSE(std::filesystem::exists(p + ".converted.wav"));
        EXPECT_EQ(TempDir::read(p), std::string(original.begin(), original.end()));
        EXPECT_EQ(server.media->get_media_info(id)->mime_type, "audio/mpeg");
        // A converter that outlived the limit was killed and reaped.
        EXPECT_TRUE(::kill(converter.last_pid(), 0) == -1 && errno == ESRCH);
    }
    // No failed conversion leaves a soundboard row behind.
    EXPECT_EQ(sounds(), 0);
}

// The real converter against an upload limit of 1 MB: 10 s of MP3 (960 KB
// as WAV) becomes a sound, 20 s of silent FLAC (1.9 MB as WAV) is refused
// and its upload stays as it was.
class RealSoundboardTest : public SoundboardFixture {
protected:
    void SetUp() override {
        // The skip happens before SoundboardFixture::SetUp, so no server is started when ffmpeg is
        // missing.
        if (!ffmpeg_installed()) GTEST_SKIP() << "ffmpeg is not installed: real conversions not tested";
        SoundboardFixture::SetUp();
        // The last argument sets the upload limit to 1 MB. max_file_bytes() then reads 1048576,
        // the figure quoted in the converter's error line.
        server.media->set_whitelist(ServerConfig::FileWhitelistMode::All, {}, 1);
    }
};

TEST_F(RealSoundboardTest, AConversionPastTheUploadLimitIsRefused) {
    struct Case {
        const char* file;
        const char* source;
        bool ok;
    };
    // 10 s of mono 16-bit audio at 48 kHz is 960044 bytes, which is under 1048576. 20 s is 1920044
    // bytes, which is over it, so only the second case is refused.
    const Case cases[] = {
        {"ten.mp3", "sine=frequency=440:duration=10", true},
        {"silence.flac", "anullsrc=r=48000:cl=stereo:d=20", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string made = dir.file(c.file);
        ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", c.source, made}));
        const std::string original = TempDir::read(made);
        // The FLAC is stored as audio/mpeg too, through the fixture's fixed MIME type, and that is
        // the type the failed case expects to keep.
        const uint64_t id = stored(Bytes(original.begin(), original.end()), c.file);
        const std::string p = path_of(id);

        testing::internal::CaptureStderr();
        const auto answer = upload(keeper, "clip", id);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.success, c.ok) << answer.message;
        EXPECT_FALSE(std::filesystem::exists(p + ".converted.wav"));
        if (c.ok) {
            EXPECT_LT(std::filesystem::file_size(p), server.media->max_file_bytes());
            EXPECT_EQ(server.media->get_media_info(id)->mime_type, "audio/wav");
            continue;
        }
        EXPECT_EQ(answer.message, CONVERT_FAILED);
        EXPECT_EQ(TempDir::read(p), original);
        EXPECT_EQ(server.media->get_media_info(id)->mime_type, "audio/mpeg");
        EXPECT_EQ(server.media->get_media_info(id)->size, original.size());
        EXPECT_NE(err.find("failed: output reached the upload limit of 1048576 bytes"), std::string::npos) << err;
    }
    // Only the MP3 case produced a sound.
    EXPECT_EQ(sounds(), 1);
}

TEST_F(SoundboardTest, OneConversionRunsAndEightWait) {
    // In "gate" mode every conversion blocks until open_gate(), so all ten uploads are queued at
    // once.
    converter.mode("gate");
    std::vector<uint64_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(stored(starting_with({'O', 'g', 'g', 'S'})));
    for (uint64_t id : ids) send_upload(keeper, "queued", id);
    // The tenth: one running and eight waiting already.
    const auto refused = next_record<SoundboardUploadResponse>(*keeper.client, MessageType::SoundboardUploadResponse);
    EXPECT_EQ(refused.message, CONVERT_FAILED);
    EXPECT_EQ(server.media->waiting_conversions(), 8u);
    // The same media again, while it waits: not a second conversion.
    send_upload(keeper, "again", ids[3]);
    EXPECT_EQ(next_record<SoundboardUploadResponse>(*keeper.client, MessageType::SoundboardUploadResponse).message,
              NO_MEDIA);

    converter.open_gate();
    // Nine answers arrive: the conversion that was running and the eight that were waiting.
    for (int i = 0; i < 9; ++i) {
        settle();
        const auto answer =
            next_record<SoundboardUploadResponse>(*keeper.client, MessageType::SoundboardUploadResponse, 15000);
        EXPECT_TRUE(answer.success) << i << ": " << answer.message;
    }
    EXPECT_EQ(sounds(), 9);
    EXPECT_EQ(server.media->waiting_conversions(), 0u);
}

TEST_F(SoundboardTest, TheSoundIsSavedWhenTheUploaderLeftMeanwhile) {
    converter.mode("gate");
    Peer viewer = member("viewer");
    const uint64_t id = stored(starting_with({'f', 'L', 'a', 'C'}));
    send_upload(keeper, "left", id);
    // The session id is kept because the Peer's session cannot be relied on after the close.
    const uint32_t gone = keeper.session->id;
    keeper.client->close();
    // Up to 40 passes give the server time to notice the close. The assert then confirms the
    // session is gone before the conversion is released.
    for (int i = 0; i < 40 && server.connections->get_session(gone) != nullptr; ++i) server.run_pass();
    ASSERT_EQ(server.connections->get_session(gone), nullptr);
    converter.open_gate();
    settle();
    // The conversion's result is stored and broadcast to the remaining viewer even though the
    // uploader has left.
    EXPECT_EQ(sounds(), 1);
    EXPECT_EQ(list_seen(viewer).size(), 1u);
}

TEST_F(SoundboardTest, WithoutAConverterOnlyWavIsTaken) {
    // Turning the flag off on the live server makes every non-WAV upload fail at once, without a
    // conversion.
    server.ffmpeg_available = false;
    EXPECT_EQ(upload(keeper, "mp3", stored(starting_with({'I', 'D', '3'}))).message,
              "Non-WAV audio format. Server does not have ffmpeg installed for auto-conversion. Please upload a "
              "WAV file or ask the server admin to install ffmpeg.");
    EXPECT_TRUE(upload(keeper, "wav", stored(wav(1000), "a.wav")).success);
}

// Each case fails at the first check it reaches: permission, then the 1 to 32 character name, then
// the media lookup, then the format read from disk.
TEST_F(SoundboardTest, RefusalsInTheirOrder) {
    Peer plain = member("plain");
    Peer other = moderator("other", MANAGE_SOUNDBOARD);
    const uint64_t own = stored(wav(100), "a.wav");
    const uint64_t others = stored(wav(100), "b.wav", other.session->user_id);
    const uint64_t encrypted = stored(wav(100), "c.wav");
    // Marking the row encrypted directly in the database is enough for it to be refused as
    // NO_MEDIA.
    exec("UPDATE media SET is_encrypted = 1 WHERE id = " + std::to_string(encrypted));
    const uint64_t purged = stored(wav(100), "d.wav");
    ASSERT_TRUE(server.media->remove_file(purged));
    const uint64_t missing = stored(wav(100), "e.wav");
    // The row stays but its file is removed. The format read finds nothing and gives Unknown, so
    // this case is answered with BAD_FORMAT rather than NO_MEDIA.
    std::filesystem::remove(path_of(missing));
    const uint64_t riff = stored(starting_with({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}), "f.wav");
    // The upload is begun but never finalized, and the case using it expects NO_MEDIA.
    const auto half = server.media->begin_upload(keeper.session->user_id, GENERAL, "g.wav", 100, "audio/wav", false, 0);

    struct Case {
        Peer* who;
        std::string name;
        uint64_t media_id;
        const char* message;
    };
    const Case cases[] = {
        {&plain, "x", own, "You don't have permission to manage the soundboard"},
        {&keeper, "", own, "Sound name must be 1-32 characters"},
        {&keeper, std::string(33, 'n'), own, "Sound name must be 1-32 characters"},
        {&keeper, "x", 99999, NO_MEDIA},
        {&keeper, "x", others, NO_MEDIA},
        {&keeper, "x", encrypted, NO_MEDIA},
        {&keeper, "x", purged, NO_MEDIA},
        {&keeper, "x", half.media_id, NO_MEDIA},
        {&keeper, "x", missing, BAD_FORMAT},
        {&keeper, "x", riff, BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + (" / " + c.name));
        const auto answer = upload(*c.who, c.name, c.media_id);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.message, c.message);
    }
    EXPECT_EQ(sounds(), 0);
    // No refusal writes an audit row.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log"), 0);
    EXPECT_TRUE(upload(keeper, "n", own).success);
    // The same media id is accepted for two sounds, and a 32-character name is within the limit.
    EXPECT_TRUE(upload(keeper, std::string(32, 'n'), own).success);  // names need not be unique, nor media
}

TEST_F(SoundboardTest, KeptWavDurationsAndWholeSecondsListed) {
    ASSERT_TRUE(upload(keeper, "empty", stored(wav(44), "a.wav")).success);
    ASSERT_TRUE(upload(keeper, "one", stored(wav(44 + 96000), "b.wav")).success);
    // The stored duration comes from the WAV's size: 44 bytes gives 0 and 44 + 96000 bytes gives
    // 1.0.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM soundboard WHERE name = 'empty' AND duration_sec = 0"), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM soundboard WHERE name = 'one' AND duration_sec = 1.0"), 1);
    // A row inserted directly with 2.9 s checks that the list truncates to whole seconds, so 2.9
    // is listed as 2.0. The emoji_id is passed through as stored.
    exec("INSERT INTO soundboard (name, media_id, duration_sec, created_at, emoji_id) VALUES ('long', 1, 2.9, 0, 'x')");

    // Earlier broadcasts are cleared so that next_record reads the list answer to this call.
    drain_all();
    server.handle_soundboard_list(*keeper.session);
    const auto list = next_record<SoundboardListResponse>(*keeper.client, MessageType::SoundboardListResponse);
    ASSERT_EQ(list.sounds.size(), 3u);
    EXPECT_EQ(list.sounds[2].name, "long");
    EXPECT_EQ(list.sounds[2].duration_sec, 2.0f);
    EXPECT_EQ(list.sounds[2].emoji_id, "x");
}

TEST_F(SoundboardTest, DeleteResetsEntrySoundsAndUpdateChangesTheEmoji) {
    Peer viewer = member("viewer");
    Peer plain = member("plain");
    const uint64_t media_id = stored(wav(1000), "a.wav");
    const uint32_t sound = upload(keeper, "horn", media_id).sound_id;
    const uint32_t room = channel("room", ChannelType::Voice);
    // The room's entry sound is set to the sound so the test can check that deleting the sound
    // resets it.
    ASSERT_TRUE(server.channels->set_entry_sound_id(room, static_cast<int32_t>(sound)));
    drain_all();

    // The plain member's update has no effect. Only the keeper's emoji is stored, and only one
    // update appears in the audit log.
    call(&OrvaneServer::handle_soundboard_update, *plain.session, SoundboardUpdate{sound, "no"});
    call(&OrvaneServer::handle_soundboard_update, *keeper.session, SoundboardUpdate{sound, "\xF0\x9F\x93\xA2"});
    ASSERT_EQ(list_seen(viewer).size(), 1u);
    EXPECT_EQ(text(*server.db, "SELECT emoji_id FROM soundboard"), "\xF0\x9F\x93\xA2");

    call(&OrvaneServer::handle_soundboard_delete, *plain.session, SoundboardDelete{sound});
    EXPECT_FALSE(next_record<SoundboardDeleteResponse>(*plain.client, MessageType::SoundboardDeleteResponse).success);
    // A delete of an unknown id also succeeds with an empty message, and it writes its own audit
    // row. That makes two delete audits in total.
    for (uint32_t id : {sound, 4242u}) {  // an unknown id succeeds as well
        call(&OrvaneServer::handle_soundboard_delete, *keeper.session, SoundboardDelete{id});
        const auto answer = next_record<SoundboardDeleteResponse>(*keeper.client, MessageType::SoundboardDeleteResponse);
        EXPECT_TRUE(answer.success);
        EXPECT_EQ(answer.message, "");
    }
    EXPECT_EQ(sounds(), 0);
    // Deleting the sound sets the room's entry sound back to 0.
    EXPECT_EQ(server.channels->entry_sound_id(room), 0u);
    EXPECT_TRUE(list_seen(viewer).empty());
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'soundboard_delete'"), 2);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'soundboard_update' AND target_id = " +
                                     std::to_string(sound)),
              1);
    // The audio stays an ordinary media file.
    EXPECT_TRUE(std::filesystem::exists(path_of(media_id)));
}

TEST_F(SoundboardTest, PlayReachesThePlayersVoiceChannelOnly) {
    const uint32_t sound = upload(keeper, "horn", stored(wav(1000), "a.wav")).sound_id;
    Peer player = member("player");
    Peer near = member("near");
    Peer far = member("far");
    Peer outside = member("outside");
    // Voice channels are set on the sessions directly. The outside member keeps whatever the
    // session started with.
    player.session->voice_channel_id = 7;
    near.session->voice_channel_id = 7;
    far.session->voice_channel_id = 8;
    drain_all();
    auto plays = [&](Peer& p) {
        return decode_all<SoundboardPlay>(frames_before_pong(*p.client), MessageType::SoundboardPlay);
    };

    // The 999 in the request is not used: each receiver's play carries the player's own user id.
    call(&OrvaneServer::handle_soundboard_play, *player.session, SoundboardPlay{sound, 999});
    for (Peer* p : {&player, &near}) {
        const auto got = plays(*p);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].sound_id, sound);
        EXPECT_EQ(got[0].user_id, player.session->user_id);
    }
    EXPECT_TRUE(plays(far).empty());

    // Outside voice and an unknown sound: nothing. The unknown sound still
    // takes the player's second token, so of two more plays only the first
    // fits the burst of 3.
    call(&OrvaneServer::handle_soundboard_play, *outside.session, SoundboardPlay{sound, 0});
    call(&OrvaneServer::handle_soundboard_play, *player.session, SoundboardPlay{4242, 0});
    call(&OrvaneServer::handle_soundboard_play, *player.session, SoundboardPlay{sound, 0});
    call(&OrvaneServer::handle_soundboard_play, *player.session, SoundboardPlay{sound, 0});
    // Counting the plays near has received since the first call: the first of the last two plays
    // takes the player's third token, and the fourth play finds none left.
    EXPECT_EQ(plays(near).size(), 1u);
    EXPECT_TRUE(plays(outside).empty());

    // A soundboard-muted member hears why, even for an unknown sound.
    ASSERT_TRUE(server.roles->set_mute(near.session->user_id, MuteType::Soundboard, true, keeper.session->user_id, 0, ""));
    // The muted member is sent a notice and nothing else, so the mute check comes before the sound
    // lookup.
    call(&OrvaneServer::handle_soundboard_play, *near.session, SoundboardPlay{4242, 0});
    const auto frames = frames_before_pong(*near.client);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(decode<ServerNotice>(frames[0]).text, "You are soundboard muted by an admin.");
}

}  // namespace
}  // namespace orvane::server::test
