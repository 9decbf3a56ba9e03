// What a runner owns for the runs of a process, and gives back.
#include <sys/wait.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "runner.hpp"

namespace {

// Held back while the runner lives, SIGCHLD comes back to the caller with
// the rest of its mask as it was; the runs in between see none of it.
TEST(Runner, GivesTheCallerItsSignalMaskBack)
{
	enum { not_held = 1, run_failed = 2, not_given_back = 4 };
	pid_t caller = fork();
	ASSERT_NE(caller, -1);
	if (caller == 0) {
		sigset_t own;
		sigemptyset(&own);
		sigaddset(&own, SIGUSR1);
		sigprocmask(SIG_SETMASK, &own, nullptr);
		int found = 0;
		{
			harness::Runner runner;
			sigset_t during;
			sigprocmask(SIG_SETMASK, nullptr, &during);
			if (sigismember(&during, SIGCHLD) != 1 ||
			    sigismember(&during, SIGUSR1) != 1)
				found |= not_held;
			// The program's own mask is empty, as from a shell.
			harness::Result r = runner.run("/bin/sh",
			    { .args = {
				  "-c", "grep '^SigBlk' /proc/self/status" } });
			if (r.out != "SigBlk:\t0000000000000000\n")
				found |= run_failed;
		}
		sigset_t after;
		sigprocmask(SIG_SETMASK, nullptr, &after);
		if (sigismember(&after, SIGCHLD) != 0 ||
		    sigismember(&after, SIGUSR1) != 1)
			found |= not_given_back;
		_exit(found);
	}
	int status = 0;
	ASSERT_EQ(waitpid(caller, &status, 0), caller);
	ASSERT_TRUE(WIFEXITED(status));
	const int found = WEXITSTATUS(status);
	EXPECT_EQ(found & not_held, 0) << "SIGCHLD not held back, or the "
					  "caller's SIGUSR1 dropped";
	EXPECT_EQ(found & run_failed, 0)
	    << "the run did not start with an empty mask";
	EXPECT_EQ(found & not_given_back, 0)
	    << "the caller's mask not as it was once the runner ended";
}

} // namespace
