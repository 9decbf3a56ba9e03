#include "case.hpp"

#include <unistd.h>

#include <cstring>
#include <regex>

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

std::string
case_name(const testing::TestParamInfo<Case> &info)
{
	return info.param.name;
}

std::string
error_line(const char *call, int error)
{
	return std::string(call) + ": " + std::strerror(error) + "\n";
}

void
run_case(const std::string &program, const Case &c)
{
	harness::Result r = harness::run(program, c.options);
	ASSERT_FALSE(r.timed_out) << r;
	EXPECT_TRUE(r.left_behind.empty()) << r;
	EXPECT_TRUE(matches_output(c.out, r));
	EXPECT_EQ(r.err, c.err) << r;
	EXPECT_EQ(r.exit_code, c.status) << r;
}

testing::AssertionResult
matches_output(const std::string &pattern, const harness::Result &result)
{
	std::string expected = std::regex_replace(
	    pattern, std::regex("<pid>"), std::to_string(result.pid));
	expected = std::regex_replace(
	    expected, std::regex("<ppid>"), std::to_string(getpid()));
	std::smatch match;
	if (!std::regex_match(result.out, match, std::regex(expected)))
		return testing::AssertionFailure()
		    << "standard output does not match /" << expected << "/\n"
		    << result;
	std::string child;
	for (std::size_t i = 1; i < match.size(); ++i) {
		if (!match[i].matched)
			continue;
		if (child.empty())
			child = match[i];
		if (match[i] != child || child == std::to_string(result.pid))
			return testing::AssertionFailure()
			    << "the child's pid is not the same in every line, "
			       "or is the program's own\n"
			    << result;
	}
	return testing::AssertionSuccess();
}
