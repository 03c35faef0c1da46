// load_config: defaults, then the configuration file, then the command line.
// The first pass finds the configuration path and runs --generate-config and
// --backup before the file is read; the second pass applies the options.
#include "server/config/command_line.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "server/config/config_file.h"
#include "server/config/config_template.h"
#include "server/config/config_values.h"
#include "server/db/database_backup.h"

namespace orvane::server {

namespace {

using namespace config_values;

using Apply = void (*)(ServerConfig&, std::string_view option, const std::string& value);

// One option: `name` must match an argument exactly, `takes_value` says whether the next argument
// is consumed, and `apply` gets the option name (used in the port range warnings) and the value,
// empty for flags.
struct Option {
    std::string_view name;
    bool takes_value;
    Apply apply;
};

// Shared by --insecure-allow-plaintext and the deprecated --no-tls, so both change the two fields
// together.
void allow_plaintext(ServerConfig& c, std::string_view, const std::string&) {
    c.tls_enabled = false;
    c.allow_plaintext = true;
}

// Read by second_pass in argument order, so a repeated option ends with its last value. --config
// has a do-nothing entry so its path is consumed as a value rather than tested as an option;
// first_pass already took it.
const Option OPTIONS[] = {
    {"--config", true, [](ServerConfig&, std::string_view, const std::string&) {}},
    {"--port", true, [](ServerConfig& c, std::string_view o, const std::string& v) { c.tcp_port = read_port(o, v); }},
    {"--udp-port", true,
     [](ServerConfig& c, std::string_view o, const std::string& v) { c.udp_port = read_port(o, v); }},
    {"--db", true, [](ServerConfig& c, std::string_view, const std::string& v) { c.db_path = v; }},
    {"--media-dir", true, [](ServerConfig& c, std::string_view, const std::string& v) { c.media_dir = v; }},
    {"--workers", true,
     [](ServerConfig& c, std::string_view, const std::string& v) { c.worker_threads = read_i32(v); }},
    {"--edit-window", true,
     [](ServerConfig& c, std::string_view, const std::string& v) {
         c.message_edit_window_sec = read_i32(v);
         // Options that insert into cli_overrides record the setting's name there; the rest only
         // set the field.
         c.cli_overrides.insert("message_edit_window_sec");
     }},
    {"--insecure-allow-plaintext", false, allow_plaintext},
    {"--no-tls", false,
     [](ServerConfig& c, std::string_view o, const std::string& v) {
         std::fprintf(stderr, "WARNING: --no-tls is deprecated, use --insecure-allow-plaintext\n");
         allow_plaintext(c, o, v);
     }},
    {"--webhook-port", true,
     [](ServerConfig& c, std::string_view o, const std::string& v) { c.webhook_port = read_port(o, v); }},
    {"--webhook-allow-private", false,
     [](ServerConfig& c, std::string_view, const std::string&) { c.outgoing_webhook_allow_private = true; }},
    {"--p2p-relay", false, [](ServerConfig& c, std::string_view, const std::string&) { c.p2p_relay = true; }},
    {"--p2p-port", true,
     [](ServerConfig& c, std::string_view o, const std::string& v) { c.p2p_port = read_p2p_port(o, v); }},
    {"--tls-cert", true,
     [](ServerConfig& c, std::string_view, const std::string& v) {
         c.tls_cert = v;
         // Either TLS path turns TLS on, and options apply in order: --tls-cert a --no-tls ends
         // with TLS off, while --no-tls --tls-cert a ends with tls_enabled true and
         // allow_plaintext still true.
         c.tls_enabled = true;
     }},
    {"--tls-key", true,
     [](ServerConfig& c, std::string_view, const std::string& v) {
         c.tls_key = v;
         c.tls_enabled = true;
     }},
    {"--password", true,
     [](ServerConfig& c, std::string_view, const std::string& v) {
         c.server_password = v;
         c.cli_overrides.insert("server_password");
     }},
    {"--name", true,
     [](ServerConfig& c, std::string_view, const std::string& v) {
         c.server_name = v;
         c.cli_overrides.insert("server_name");
     }},
    {"--file-whitelist", true,
     [](ServerConfig& c, std::string_view, const std::string& v) { c.file_whitelist_mode = read_whitelist_mode(v); }},
    {"--allowed-ext", true,
     [](ServerConfig& c, std::string_view, const std::string& v) { parse_extensions(v, c.allowed_extensions); }},
    {"--max-file-size", true,
     [](ServerConfig& c, std::string_view, const std::string& v) { c.max_file_size_mb = read_max_file_size(v); }},
    {"--max-voice-bitrate", true,
     [](ServerConfig& c, std::string_view, const std::string& v) {
         c.max_voice_bitrate = read_u32(v);
         c.cli_overrides.insert("max_voice_bitrate_kbps");
     }},
    {"--max-video-bitrate", true,
     [](ServerConfig& c, std::string_view, const std::string& v) {
         c.max_video_bitrate = read_u32(v);
         c.cli_overrides.insert("max_video_bitrate_kbps");
     }},
    {"--require-approval", false,
     [](ServerConfig& c, std::string_view, const std::string&) {
         c.require_approval = true;
         c.cli_overrides.insert("require_approval");
     }},
    {"--no-gif-auto-index", false,
     [](ServerConfig& c, std::string_view, const std::string&) {
         c.gif_auto_index = false;
         c.cli_overrides.insert("gif_auto_index");
     }},
};

// Linear scan for an exact match; nullptr for any other argument, including --help, --backup and
// --generate-config.
const Option* find_option(std::string_view name) {
    for (const Option& option : OPTIONS) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// The backup runs before the configuration is read, so its source is the
// first --db that has a value, wherever it stands.
std::string backup_source(const std::vector<std::string>& args) {
    // i + 1 < size keeps a trailing --db with nothing after it from being used. Without any --db
    // the source is the built-in default path, not the file's db_path.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--db") return args[i + 1];
    }
    return DEFAULT_DB_PATH;
}

// First pass: every argument is examined, also the values of other options,
// except the one that follows --config.
std::optional<int> first_pass(const std::vector<std::string>& args, std::string& config_path) {
    // The first one-shot option met ends the scan: --backup out.db --generate-config backs up and
    // writes no template. A repeated --config overwrites the path, so the last one counts; nullopt
    // means no one-shot option was given.
    for (size_t i = 0; i < args.size(); ++i) {
        const bool has_next = i + 1 < args.size();
        if (args[i] == "--config" && has_next) {
            config_path = args[++i];
        } else if (args[i] == "--generate-config") {
            // Always the built-in name unless a path follows: --config names
            // the file to read, not the one to write.
            const bool named = has_next && !args[i + 1].starts_with("-");
            // --generate-config my.ini writes my.ini, while --generate-config --port 9 writes the
            // default path.
            return write_config_template(named ? args[i + 1] : DEFAULT_CONFIG_PATH);
        } else if (args[i] == "--backup" && has_next) {
            // A --backup with nothing after it is ignored and the scan goes on.
            return backup_database(backup_source(args), args[i + 1]);
        }
    }
    return std::nullopt;
}

// Second pass; returns true when the usage text was asked for.
bool second_pass(const std::vector<std::string>& args, ServerConfig& config) {
    // --help or -h stops the pass with the options before it applied and those after it not.
    // Unknown arguments are skipped and a value option at the very end is ignored. A consumed
    // value is never tested as an option, so --name --help sets server_name to --help.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") return true;
        const Option* option = find_option(args[i]);
        if (option == nullptr) continue;
        if (!option->takes_value) {
            option->apply(config, option->name, std::string());
        } else if (i + 1 < args.size()) {
            option->apply(config, option->name, args[++i]);
        }
    }
    return false;
}

}  // namespace

// `result` starts from ServerConfig's defaults, the file overwrites them and the second pass
// overwrites the file, so the command line wins. After a one-shot option the file is not read and
// config keeps its defaults.
ConfigLoad load_config(const std::vector<std::string>& args) {
    ConfigLoad result;
    std::string config_path = DEFAULT_CONFIG_PATH;
    result.exit_status = first_pass(args, config_path);
    if (result.exit_status) return result;

    load_config_file(config_path, result.config);

    // With --help the config is still filled in; exit_status 0 tells the caller to stop after the
    // usage text.
    if (second_pass(args, result.config)) {
        std::fputs(usage_text().c_str(), stdout);
        result.exit_status = 0;
    }
    return result;
}

ConfigLoad load_config(int argc, char** argv) {
    std::vector<std::string> args;
    // argv[0], the program name, is left out; argc of 0 or 1 gives an empty vector.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return load_config(args);
}

}  // namespace orvane::server
