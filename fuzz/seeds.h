// Starting inputs: each fuzz program, run with ORVANE_FUZZ_SEEDS set to a
// folder, writes its seeds there from LLVMFuzzerInitialize and exits. The seeds
// come from the code (record samples, the configuration template), so they
// follow every change of a format and none are kept as files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace orvane::fuzz {

// The folder to write seeds to, or null for a normal run.
inline const char* seed_dir() { return std::getenv("ORVANE_FUZZ_SEEDS"); }

inline void write_seed(const char* dir, const std::string& name, std::string_view bytes) {
    const std::string path = std::string(dir) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "[Fuzz] Cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

}  // namespace orvane::fuzz
