// Hostile-member scenarios of orvane_pressure: one mode per attack, each on a
// fresh server with a bystander's heartbeat (see pressure_arena.h).
#pragma once

#include <string>

#include "bench/pressure_arena.h"

namespace orvane::bench {

// Prints the mode names, one a line.
void list_attacks();
// Seeds once, then runs every mode (or only `only`) with its counts times
// `scale`. False when `only` names no mode or seeding failed.
bool run_attacks(const ArenaOptions& opts, const std::string& only, double scale);
bool is_attack(const std::string& name);

}  // namespace orvane::bench
