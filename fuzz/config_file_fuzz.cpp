// libFuzzer target for the configuration-file reader: the input is the file's
// text, applied over the built-in defaults. Reading must never crash, and the
// result must keep every promise of a loaded configuration.
// Seed: the configuration template and a few lines it leaves commented out.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/config_checks.h"
#include "fuzz/seeds.h"
#include "server/config/config_file.h"
#include "server/config/config_template.h"

using namespace orvane::server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = orvane::fuzz::seed_dir()) {
        orvane::fuzz::write_seed(dir, "template.ini",
                                 config_template_text() + "theme_button=0.5,0.2,0.8,1\r\n"
                                                          "p2p_relay_ports=49160-49200\nallowed_extensions=pdf, .txt\n");
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ServerConfig config;
    apply_config_text(std::string_view(reinterpret_cast<const char*>(data), size), config);
    orvane::fuzz::check_config(config);
    return 0;
}
