#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.h"

using orvane::Subprocess;

namespace {

// Polls like the server does; the bound only keeps a broken build from hanging.
bool wait_for_exit(Subprocess& p) {
    for (int i = 0; i < 2000 && p.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !p.is_running();
}

std::string read_all(Subprocess& p, bool from_stderr) {
    std::string out;
    char buf[256];
    while (true) {
        const int n = from_stderr ? p.read_stderr(buf, sizeof buf) : p.read_stdout(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Runs `sh -c script` with piped output and returns its standard output once it ends.
std::string shell_output(const std::string& script, int* exit_code = nullptr) {
    Subprocess p;
    EXPECT_TRUE(p.spawn_with_pipe("sh", {"-c", script}));
    std::string out = read_all(p, false);
    EXPECT_TRUE(wait_for_exit(p));
    if (exit_code != nullptr) *exit_code = p.exit_code();
    return out;
}

}  // namespace

TEST(Subprocess, ExitCodes) {
    const struct {
        const char* script;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& c : cases) {
        Subprocess p;
        ASSERT_TRUE(p.spawn("sh", {"-c", c.script})) << c.script;
        EXPECT_GT(p.get_pid(), 0u);
        ASSERT_TRUE(wait_for_exit(p)) << c.script;
        EXPECT_EQ(p.exit_code(), c.code) << c.script;
    }
}

TEST(Subprocess, CapturesOutputAndPassesArgumentsVerbatim) {
    Subprocess p;
    ASSERT_TRUE(p.spawn_with_pipe("sh", {"-c", "printf out; printf err >&2; exit 2"}));
    EXPECT_EQ(read_all(p, false), "out");
    EXPECT_EQ(read_all(p, true), "err");
    ASSERT_TRUE(wait_for_exit(p));
    EXPECT_EQ(p.exit_code(), 2);

    // No shell and no quoting: blanks, quotes, backslashes and empty arguments arrive unchanged.
    Subprocess q;
    ASSERT_TRUE(q.spawn_with_pipe("printf", {"[%s]", "a b", "\"q\"", "x\\\"y\\", "", "$HOME;`id`"}));
    EXPECT_EQ(read_all(q, false), "[a b][\"q\"][x\\\"y\\][][$HOME;`id`]");
}

TEST(Subprocess, StdinIsDevNullAndNoDescriptorLeaks) {
    // A descriptor opened without close-on-exec must still not reach the child.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    // No pipeline in the listing: while the shell sets one up it holds the
    // pipeline's own pipe ends, which a concurrent ls would list.
    const std::string fds = shell_output("cat; readlink /proc/self/fd/0; ls /proc/$$/fd");
    ::close(leaky[0]);
    ::close(leaky[1]);
    EXPECT_EQ(fds, "/dev/null\n0\n1\n2\n");
}

TEST(Subprocess, IoPipes) {
    Subprocess p;
    ASSERT_TRUE(p.spawn_with_io_pipes("tr", {"a-z", "A-Z"}));
    EXPECT_EQ(p.write_stdin("hello", 5), 5);
    p.close_stdin();
    EXPECT_EQ(read_all(p, false), "HELLO");
    EXPECT_EQ(p.write_stdin("x", 1), -1);

    Subprocess plain;
    char c;
    EXPECT_EQ(plain.read_stdout(&c, 1), -1);
    EXPECT_EQ(plain.write_stdin("x", 1), -1);
}

TEST(Subprocess, TerminatesALongRunner) {
    Subprocess p;
    ASSERT_TRUE(p.spawn_with_pipe("sleep", {"30"}));
    EXPECT_TRUE(p.is_running());
    EXPECT_EQ(p.exit_code(), -1);
    p.terminate();
    EXPECT_FALSE(p.is_running());
    EXPECT_EQ(p.exit_code(), 128 + SIGKILL);
    EXPECT_EQ(read_all(p, false), "");  // the pipe reports its end instead of blocking
}

TEST(Subprocess, DestructorKillsAndReaps) {
    pid_t pid = 0;
    {
        Subprocess p;
        ASSERT_TRUE(p.spawn("sleep", {"30"}));
        pid = static_cast<pid_t>(p.get_pid());
    }
    // Reaped: not even a zombie is left.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Subprocess, StartRules) {
    Subprocess never;
    EXPECT_FALSE(never.is_running());
    EXPECT_EQ(never.exit_code(), -1);
    EXPECT_EQ(never.get_pid(), 0u);
    never.terminate();

    Subprocess p;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.spawn_with_pipe("orvane-no-such-program", {}));
    const std::string missing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(missing.rfind("[Subprocess] posix_spawnp (pipe) failed: ", 0), 0u) << missing;

    // A failed start leaves the object free to try again; a second start is refused even after the end.
    ASSERT_TRUE(p.spawn("true", {}));
    ASSERT_TRUE(wait_for_exit(p));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.spawn("true", {}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Subprocess] Already spawned\n");

    p.reset();
    EXPECT_TRUE(p.spawn("true", {}));
    EXPECT_TRUE(wait_for_exit(p));
    EXPECT_EQ(p.exit_code(), 0);
}
