/*
 * Turns a result of -1 into an exception carrying errno, which must still be untouched.
 */
#include "check.hpp"

#include <cerrno>
#include <system_error>

namespace harness {

void
fail(const std::string &what)
{
	throw std::system_error(errno, std::generic_category(), what);
}

int
check(int result, const std::string &what)
{
	if (result == -1)
		fail(what);
	return result;
}

} // namespace harness
