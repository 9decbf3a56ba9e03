// A parameterized test's name: the name its parameter gives itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <typename Param>
std::string
param_name(const testing::TestParamInfo<Param> &info)
{
	return info.param.name;
}
