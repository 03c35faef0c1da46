// Readers for the values of the configuration file and the command line.
// Numbers read like C's atoi (leading white space, optional sign, digits up to
// the first other character, no digits = 0) but never overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/config/server_config.h"

namespace orvane::server::config_values {

// Reads a leading integer with at least one digit and advances `text` past
// it; false (text unchanged) when there is none. Saturates at the int64 limits.
bool scan_integer(std::string_view& text, int64_t& out);
int64_t read_integer(std::string_view text);
int32_t read_i32(std::string_view text);   // clamped to the int32 range
uint32_t read_u32(std::string_view text);  // clamped to 0..UINT32_MAX
double read_real(std::string_view text);   // strtod on the leading number, 0 when none

// Keeps the low 16 bits; warns (under `name`) when the number is outside 0..65535.
uint16_t read_port(std::string_view name, std::string_view text);
// -1..65535: below 0 becomes -1, above 65535 becomes 65535 (with a warning).
int32_t read_p2p_port(std::string_view name, std::string_view text);
uint32_t read_max_file_size(std::string_view text);  // 0 becomes 100
ServerConfig::FileWhitelistMode read_whitelist_mode(std::string_view text);

// Blanks are the space character only; tabs are kept.
std::string_view trim_blanks(std::string_view text);

}  // namespace orvane::server::config_values

namespace orvane::server {

// "rate,burst": without a "," nothing changes; otherwise each side is read as
// a decimal number (0 when there is none). No range check.
void parse_rate_limit(std::string_view text, double& rate, double& burst);

// Replaces `out` with the comma-separated extensions of `text`, trimmed, empty
// pieces dropped, each given a leading "." when it has none.
void parse_extensions(std::string_view text, std::vector<std::string>& out);

}  // namespace orvane::server
