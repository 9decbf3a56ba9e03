// The harness's own safety nets, shown on shell programs that misbehave.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "process.hpp"

namespace {

harness::Options
shell(const char *script)
{
	harness::Options options;
	options.args = { "-c", script };
	options.limit = std::chrono::milliseconds(300);
	return options;
}

bool
alive(pid_t pid)
{
	return kill(pid, 0) == 0;
}

TEST(Harness, KillsAProgramThatHangs)
{
	harness::Result r = harness::run("/bin/sh", shell("exec sleep 60"));
	EXPECT_TRUE(r.timed_out) << r;
	EXPECT_EQ(r.signal, SIGKILL) << r;
	EXPECT_FALSE(alive(r.pid));
}

TEST(Harness, CatchesAChildLeftRunning)
{
	harness::Result r =
	    harness::run("/bin/sh", shell("sleep 60 >/dev/null 2>&1 & exit 3"));
	EXPECT_EQ(r.exit_code, 3) << r;
	ASSERT_EQ(r.left_behind.size(), 1U) << r;
	EXPECT_FALSE(alive(r.left_behind[0]));
}

TEST(Harness, CatchesAChildLeftUnreaped)
{
	// The shell's exec leaves its child unwaited for, as a zombie.
	harness::Result r =
	    harness::run("/bin/sh", shell("true & exec sleep 0.05"));
	EXPECT_FALSE(r.timed_out) << r;
	EXPECT_EQ(r.left_behind.size(), 1U) << r;
}

TEST(Harness, KeepsTheStreamsApart)
{
	harness::Result r = harness::run(
	    "/bin/sh", shell("printf out; printf err >&2; [ -t 1 ] || exit 4"));
	EXPECT_EQ(r.out, "out");
	EXPECT_EQ(r.err, "err");
	EXPECT_EQ(r.exit_code, 4) << "standard output should be a pipe";
}

} // namespace
