// A failed system call as an exception that names the call and its
// object, in the system's words after it: "open /dev/null: No such file
// or directory".
#pragma once

#include <string>

namespace harness {

// Throws std::system_error for errno, what, as the call failed.
[[noreturn]] void fail(const std::string &what);

// result, unless it is -1: then fail(what).
int check(int result, const std::string &what);

} // namespace harness
