#include "case_test.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "suite_runner.hpp"
#include "under_test.hpp"

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

namespace {

class CaseTest : public testing::Test {
public:
	CaseTest(const Suite &suite, Case c)
	    : suite_(suite), case_(std::move(c))
	{
	}

	void TestBody() override
	{
		std::string skip = under_test::not_named(suite_.variable);
		if (skip.empty())
			skip = cannot_check(case_, suite_runner().place());
		if (!skip.empty())
			GTEST_SKIP() << skip;
		std::string report =
		    check_case(suite_runner(), suite_.path(), case_);
		if (!report.empty())
			ADD_FAILURE() << report;
	}

private:
	Suite suite_;
	Case case_;
};

} // namespace

void
register_cases(const Suite &suite)
{
	for (const Case &c : suite.cases())
		testing::RegisterTest(suite.program, c.name, nullptr, nullptr,
		    __FILE__, __LINE__, [suite, c]() -> testing::Test * {
			    return new CaseTest(suite, c);
		    });
}
