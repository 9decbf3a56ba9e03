#include "under_test.hpp"

#include <cstdlib>

namespace under_test {
namespace {

// An empty value counts as none.
std::string
value_of(const char *variable)
{
	const char *value = std::getenv(variable);
	return value == nullptr ? "" : value;
}

bool
any_given()
{
	return !value_of("FORK_WAIT").empty() || !value_of("FORK_PIDS").empty();
}

// ctest runs each test in the build tree, so a relative path is taken from
// where the user ran ctest.
std::string
resolve(const char *variable, const std::string &built)
{
	std::string path = value_of(variable);
	if (path.empty())
		return any_given() ? "" : built;
	std::string from = value_of("PWD");
	if (path[0] != '/' && !from.empty() && from[0] == '/')
		return from + "/" + path;
	return path;
}

} // namespace

std::string
fork_wait()
{
	return resolve("FORK_WAIT", FORK_WAIT);
}

std::string
fork_pids()
{
	return resolve("FORK_PIDS", FORK_PIDS);
}

std::string
not_own_build()
{
	if (any_given())
		return "FORK_WAIT or FORK_PIDS is set: only the cases of the "
		       "programs named there run";
	return "";
}

std::string
not_named(const char *variable)
{
	if (value_of(variable).empty() && any_given())
		return std::string(variable) +
		    " is not set, but another program is: its cases do not run";
	return "";
}

} // namespace under_test
