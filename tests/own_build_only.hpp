// The suite's own checks, which another build under test leaves out.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "under_test.hpp"

namespace under_test {

// A fixture whose tests check this tree's own build or the harness, and
// so run only when no other build is named.
template <typename Base>
class OwnBuildOnly : public Base {
protected:
	void SetUp() override
	{
		std::string skip = not_own_build();
		if (!skip.empty())
			GTEST_SKIP() << skip;
	}
};

} // namespace under_test
