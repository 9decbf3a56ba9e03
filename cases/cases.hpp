// Each program's table of situations, for its own suite and for the
// suite that shows they tell a faulty build from a sound one.
#pragma once

#include <vector>

#include "case.hpp"

const std::vector<Case> &fork_wait_cases();
const std::vector<Case> &fork_pids_cases();
