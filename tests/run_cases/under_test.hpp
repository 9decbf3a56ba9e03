// Which builds the cases run against: this tree's own, or any other that
// FORK_WAIT and FORK_PIDS name when the tests are run.
#pragma once

#include <string>

namespace under_test {

// The program a suite of cases runs; empty when it is not under test.
std::string fork_wait();
std::string fork_pids();

// Why a test is skipped: empty when this tree's own programs are under
// test, else the reason that only the named programs' cases run.
std::string not_own_build();
// Why a program's cases are skipped: empty when it is under test.
std::string not_named(const char *variable);

} // namespace under_test
