// The test process's runner, made in main before the tests run: what
// every run of the suite shares.
#pragma once

#include <sys/types.h>

#include <vector>

#include "runner.hpp"

harness::Runner &suite_runner();

// The test process's children, ended or not, but the runner's keeper.
std::vector<pid_t> children_but_the_keeper();
