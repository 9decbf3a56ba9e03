// How a run's processes are ended: all of them reaped before its call
// returns, and, when its maker is gone, each signalled as the process
// itself, never by a pid that another process may hold by then.
#include <sys/wait.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "keeper.hpp"
#include "namespaces.hpp"
#include "proc.hpp"
#include "suite_runner.hpp"

namespace {

// What pid 1 of the namespace below tells by its exit status.
enum Outcome {
	survived = 0,
	killed = 1,
	setup_failed = 2,
	pid_not_reused = 3,
	refused = 77, // no pid namespace of its own here
};

// The pipes between pid 1 and the maker: the pids it reports, and the
// byte that releases the keeper.
struct Pipes {
	int report;
	int release;
};

// The maker's: a keeper told of one run, whose first process pauses in a
// group of its own; a holder of the maker's end of the keeper's socket,
// which lets the keeper wake only when it is told to. Tells pid 1 their
// pids, then waits to be killed.
[[noreturn]] void
make_run(const Pipes &pipes)
{
	harness::Keeper keeper("");
	const pid_t first = fork();
	if (first == 0) {
		setpgid(0, 0);
		for (;;)
			pause();
	}
	const pid_t holder = fork();
	if (holder == 0) {
		char byte;
		_exit(read(pipes.release, &byte, 1) == 1 ? 0 : 1);
	}
	keeper.started(first, 0, false, "");
	const pid_t told[3] = { first, keeper.pid(), holder };
	if (first == -1 || holder == -1 ||
	    write(pipes.report, told, sizeof told) != sizeof told)
		_exit(1);
	for (;;)
		pause();
}

// As pid 1 of a pid namespace of its own, where it alone forks: the
// maker is killed, the run's first process ended and reaped, its pid
// given to a bystander, and only then is the keeper woken.
int
reuse_the_first_pid()
{
	int report[2];
	int release[2];
	if (pipe2(report, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
		return setup_failed;
	const pid_t maker = fork();
	if (maker == 0)
		make_run({ .report = report[1], .release = release[0] });
	close(report[1]);
	close(release[0]);
	pid_t told[3];
	if (maker == -1 || read(report[0], told, sizeof told) != sizeof told)
		return setup_failed;
	const auto [first, keeper, holder] = told;
	// The maker's orphans come to pid 1.
	kill(maker, SIGKILL);
	waitpid(maker, nullptr, 0);
	kill(first, SIGKILL);
	if (waitpid(first, nullptr, 0) != first)
		return setup_failed;
	const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
	const std::string before = std::to_string(first - 1);
	if (last == -1 ||
	    write(last, before.data(), before.size()) !=
		static_cast<ssize_t>(before.size()))
		return setup_failed;
	close(last);
	const pid_t bystander = fork();
	if (bystander == 0) {
		for (;;)
			pause();
	}
	if (bystander != first) {
		kill(bystander, SIGKILL);
		return pid_not_reused;
	}
	// The last holder of the maker's end gone, the keeper ends the runs
	// it was told of, and exits.
	if (write(release[1], "x", 1) != 1)
		return setup_failed;
	waitpid(holder, nullptr, 0);
	waitpid(keeper, nullptr, 0);
	const bool lives = waitpid(bystander, nullptr, WNOHANG) == 0;
	kill(bystander, SIGKILL);
	waitpid(bystander, nullptr, 0);
	return lives ? survived : killed;
}

// A pid namespace needs root, or a user namespace of its own first.
Outcome
in_own_pid_namespace()
{
	const std::string users = harness::user_map();
	const std::string groups = harness::group_map();
	const pid_t outer = fork();
	if (outer == 0) {
		if (geteuid() != 0 &&
		    (unshare(CLONE_NEWUSER) != 0 ||
			!harness::write_setting(
			    { "/proc/self/setgroups", "deny" }) ||
			!harness::write_setting(
			    { "/proc/self/uid_map", users.c_str() }) ||
			!harness::write_setting(
			    { "/proc/self/gid_map", groups.c_str() })))
			_exit(refused);
		if (unshare(CLONE_NEWPID) != 0)
			_exit(refused);
		const pid_t init = fork();
		if (init == 0)
			_exit(reuse_the_first_pid());
		int status;
		if (init == -1 || waitpid(init, &status, 0) != init ||
		    !WIFEXITED(status))
			_exit(setup_failed);
		_exit(WEXITSTATUS(status));
	}
	int status;
	if (outer == -1 || waitpid(outer, &status, 0) != outer ||
	    !WIFEXITED(status))
		return setup_failed;
	return static_cast<Outcome>(WEXITSTATUS(status));
}

// A killed maker's first process had ended and been reaped by the time
// the keeper woke, and its pid was another process's: the keeper leaves
// that process be.
TEST(Keeper, NeverSignalsAPidGivenToAnotherProcess)
{
	const Outcome outcome = in_own_pid_namespace();
	if (outcome == refused)
		GTEST_SKIP() << "no pid namespace of its own can be had here";
	EXPECT_EQ(outcome, survived)
	    << "1: the keeper killed the process that the first's pid went "
	       "to; 2: the namespace's setup failed; 3: the pid was not "
	       "given again";
}

// A run ended before its report, as one whose child never blocks in a
// write is, is killed whole at once, its first process and its children
// dying together: the children come to this process only as the first
// exits, and are reaped before the run's call returns, none left to reach
// the caller's next run as its own.
TEST(End, ReapsAllOfARunKilledWhole)
{
	EXPECT_THROW(
	    suite_runner().run("/bin/sh",
		{ .args = { "-c", "sleep 60 & sleep 60 & sleep 60 & wait" },
		    .child_killed = true,
		    .limit = std::chrono::milliseconds(300) }),
	    std::runtime_error);
	EXPECT_EQ(children_but_the_keeper(), std::vector<pid_t>{});
}

// The mount namespaces a descriptor of pid's names.
int
mount_namespaces_held(pid_t pid)
{
	int held = 0;
	std::error_code gone;
	for (const auto &fd : std::filesystem::directory_iterator(
		 "/proc/" + std::to_string(pid) + "/fd", gone)) {
		std::error_code closed;
		if (std::filesystem::read_symlink(fd.path(), closed)
			.string()
			.starts_with("mnt:["))
			++held;
	}
	return held;
}

// A run's mount namespace, held from its start so that its exit does not
// wait for it to be taken down, is let go once the run has ended: neither
// this process nor the keeper it was handed to keeps one more.
TEST(End, HoldsNoMountNamespaceOfARunOver)
{
	harness::Runner &runner = suite_runner();
	// The shared root's, where there is one.
	const int own = mount_namespaces_held(getpid());
	for (int run = 0; run < 3; ++run)
		EXPECT_EQ(runner.run("/bin/true").exit_code, 0);
	EXPECT_EQ(mount_namespaces_held(getpid()), own);
	// The keeper closes each as its note comes.
	int held = -1;
	for (int tries = 0; tries < 1000 && held != 0; ++tries) {
		held = mount_namespaces_held(runner.keeper().pid());
		usleep(10000);
	}
	EXPECT_EQ(held, 0);
}

// A process in its exit, as a loaded machine's run may be met at its limit
// while the kernel takes its namespaces down, is told from one that runs
// or is stopped: an ended one, not yet reaped, is still in it.
TEST(End, TellsAProcessInItsExit)
{
	const pid_t child = fork();
	if (child == 0) {
		(void)kill(getpid(), SIGSTOP);
		_exit(3);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
	ASSERT_TRUE(WIFSTOPPED(status)) << status;
	EXPECT_FALSE(harness::exiting(child)) << "stopped";
	kill(child, SIGCONT);
	siginfo_t ended{};
	ASSERT_EQ(
	    waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT),
	    0);
	EXPECT_TRUE(harness::exiting(child)) << "ended";
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
	EXPECT_FALSE(harness::exiting(getpid())) << "running";
}

} // namespace
