// A stand-in "ffmpeg" for tests and benchmarks: a shell script put first on
// the search path that answers -version, records its arguments (one a line,
// in "args") and its pid ("pid") in its folder, and then behaves as the
// FAKE_FFMPEG_MODE environment variable says:
//   ok     writes 44 + 2 * 96000 bytes to its last argument (after "file:")
//   small  writes 44 bytes            none   writes nothing
//   fail   writes 1000 bytes, exits 1  hang   writes 1000 bytes, never exits
//   gate   waits until the file "go" exists in its folder, then as ok
//          (gives up when the folder is gone with its test)
//   sleep  sleeps FAKE_FFMPEG_SLEEP seconds (default 5), then as ok
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace orvane::test {

class FakeConverter {
public:
    FakeConverter() {
        const std::string script = dir_.file("ffmpeg");
        std::ofstream(script) << R"(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = "-version" ]; then echo "ffmpeg version fake"; exit 0; fi
echo $$ > "$here/pid"
printf '%s\n' "$@" > "$here/args"
for a in "$@"; do out=$a; done
out=${out#file:}
ok() { head -c 192044 /dev/zero > "$out"; exit 0; }
case "$FAKE_FFMPEG_MODE" in
  small) head -c 44 /dev/zero > "$out" ;;
  none) ;;
  fail) head -c 1000 /dev/zero > "$out"; exit 1 ;;
  hang) head -c 1000 /dev/zero > "$out"; exec sleep 600 ;;
  gate) while [ ! -e "$here/go" ]; do [ -d "$here" ] || exit 1; sleep 0.02; done; ok ;;
  sleep) sleep "${FAKE_FFMPEG_SLEEP:-5}"; ok ;;
  *) ok ;;
esac
exit 0
)";
        ::chmod(script.c_str(), 0700);
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
        mode("ok");
    }
    ~FakeConverter() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("FAKE_FFMPEG_MODE");
    }
    FakeConverter(const FakeConverter&) = delete;
    FakeConverter& operator=(const FakeConverter&) = delete;

    void mode(const std::string& m) { ::setenv("FAKE_FFMPEG_MODE", m.c_str(), 1); }
    void open_gate() { std::ofstream(dir_.file("go")) << "go"; }
    std::string args() const { return TempDir::read(dir_.file("args")); }
    int last_pid() const { return std::atoi(TempDir::read(dir_.file("pid")).c_str()); }

private:
    TempDir dir_;
    std::string saved_path_;
};

}  // namespace orvane::test
