// The test process's runner, made in main before the tests run: what
// every run of the suite shares.
#pragma once

#include "runner.hpp"

harness::Runner &suite_runner();
