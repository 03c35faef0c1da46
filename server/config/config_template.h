// The one-shot texts of the command line: the commented configuration
// template (--generate-config) and the usage text (--help).
#pragma once

#include <string>

namespace orvane::server {

// The template, with the built-in defaults and no secret values.
std::string config_template_text();

// Writes the template to `path` and reports it. Never replaces an existing
// file. Returns the exit status: 0 when written, 1 otherwise.
int write_config_template(const std::string& path);

std::string usage_text();

}  // namespace orvane::server
