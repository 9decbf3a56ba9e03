// What a runner owns for the runs of a process, and gives back.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "case.hpp"
#include "contain.hpp"
#include "param_name.hpp"
#include "proc.hpp"
#include "runner.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"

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

// A bound that the caller cannot give, below its own hard limit: the
// step, the call and the value are named.
TEST(Runner, SaysWhichBoundCouldNotBeSet)
{
	int told[2];
	ASSERT_EQ(pipe(told), 0);
	pid_t caller = fork();
	ASSERT_NE(caller, -1);
	if (caller == 0) {
		close(told[0]);
		const rlim_t below = harness::open_files_bound / 2;
		struct rlimit low = { below, below };
		std::string what = "no failure";
		if (setrlimit(RLIMIT_NOFILE, &low) != 0)
			what = "setrlimit in the caller";
		else
			try {
				suite_runner().run("/bin/true");
			} catch (const std::system_error &e) {
				what = e.what();
			}
		_exit(write(told[1], what.data(), what.size()) ==
			    static_cast<ssize_t>(what.size())
			? 0
			: 1);
	}
	close(told[1]);
	std::string what;
	char buffer[512];
	ssize_t n;
	while ((n = read(told[0], buffer, sizeof buffer)) > 0)
		what.append(buffer, static_cast<std::size_t>(n));
	close(told[0]);
	int status = 0;
	ASSERT_EQ(waitpid(caller, &status, 0), caller);
	EXPECT_EQ(what,
	    "starting /bin/true: limits: setrlimit(RLIMIT_NOFILE, " +
		std::to_string(harness::open_files_bound) +
		"): " + std::strerror(EPERM));
}

// The descriptors this process holds.
std::size_t
open_descriptors()
{
	std::filesystem::directory_iterator fds("/proc/self/fd");
	return static_cast<std::size_t>(std::distance(
	    std::filesystem::begin(fds), std::filesystem::end(fds)));
}

// A copy of /bin/true whose loader is a path that is not there.
void
without_its_loader(const std::string &path)
{
	std::ifstream in("/bin/true", std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), {});
	ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
	Elf64_Ehdr header;
	std::memcpy(&header, bytes.data(), sizeof header);
	bool found = false;
	for (unsigned i = 0; i < header.e_phnum; ++i) {
		Elf64_Phdr segment;
		std::memcpy(&segment,
		    bytes.data() + header.e_phoff +
			static_cast<std::size_t>(i) * header.e_phentsize,
		    sizeof segment);
		if (segment.p_type != PT_INTERP || segment.p_filesz < 2)
			continue;
		// The last letter before its NUL.
		bytes[segment.p_offset + segment.p_filesz - 2] = '#';
		found = true;
	}
	ASSERT_TRUE(found) << "/bin/true names no loader";
	std::ofstream(path, std::ios::binary) << bytes;
	ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// A program that the kernel cannot start, made in a folder of the test's.
struct Unstartable {
	const char *name; // cppcheck-suppress unusedStructMember
	void (*make)(const std::string &path);
	std::string said; // after "starting <program>: ", <copy> for its copy
	int error;
};

class FailedStarts : public testing::TestWithParam<Unstartable> {};

// The start fails in the step that names its call and its object, the
// kernel's error after it; each of many leaves no descriptor open, no
// process and no folder.
TEST_P(FailedStarts, SayWhereAndLeaveNothing)
{
	const Unstartable &u = GetParam();
	Scratch scratch("fork-demos-unstartable");
	const std::string program = scratch.path() + "/program";
	u.make(program);
	const std::size_t before = open_descriptors();
	for (int i = 0; i < 8; ++i) {
		try {
			suite_runner().run(program);
			ADD_FAILURE() << program << " started";
			return;
		} catch (const std::system_error &e) {
			const std::string what = e.what();
			const std::string start = "starting " + program + ": ";
			ASSERT_EQ(what.rfind(start, 0), 0U) << what;
			// The copy the run made, in a folder of its own, which
			// is gone.
			std::string said =
			    replaced(u.said, "<program>", program);
			const std::size_t run = what.find("fork-demos-run-");
			if (run != std::string::npos) {
				const std::size_t from =
				    what.rfind(' ', run) + 1;
				const std::string folder = what.substr(
				    from, what.find("/program", run) - from);
				std::string copy = folder;
				copy += "/program";
				said = replaced(said, "<copy>", copy);
				EXPECT_FALSE(std::filesystem::exists(folder))
				    << what;
			}
			EXPECT_EQ(what.substr(start.size()),
			    said + ": " + std::strerror(u.error));
			EXPECT_EQ(e.code().value(), u.error) << what;
		}
	}
	EXPECT_EQ(open_descriptors(), before);
	EXPECT_TRUE(children_but_the_keeper().empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedStarts,
    testing::Values(Unstartable{ .name = "not_executable",
			.make =
			    [](const std::string &path) {
				    std::ofstream(path)
					<< "#!/bin/sh\necho ran\n";
				    chmod(path.c_str(), 0644);
			    },
			.said = "exec: execve <copy>",
			.error = EACCES },
	Unstartable{ .name = "not_a_program",
	    .make =
		[](const std::string &path) {
			std::ofstream(path) << "echo ran\n";
			chmod(path.c_str(), 0755);
		},
	    .said = "exec: execve <copy>",
	    .error = ENOEXEC },
	Unstartable{ .name = "missing_loader",
	    .make = without_its_loader,
	    .said = "exec: execve <copy>",
	    .error = ENOENT },
	Unstartable{ .name = "a_folder",
	    .make = [](const std::string &path) { mkdir(path.c_str(), 0755); },
	    .said = "copy_file <program> to <copy>",
	    .error = EISDIR }),
    param_name<Unstartable>);

// A maker killed while its run goes on: where its run would go.
struct Killing {
	const char *name; // cppcheck-suppress unusedStructMember
	int signal;
	const char *script;    // two children, which it waits for
	bool leaves_its_group; // needs the run's own uid or memory group
};

class KilledMakers : public testing::TestWithParam<Killing> {};

// pid's children, as the kernel lists them.
std::vector<pid_t>
children_of_pid(pid_t pid)
{
	const std::string path = "/proc/" + std::to_string(pid) + "/task/" +
	    std::to_string(pid) + "/children";
	std::ifstream list(path);
	std::vector<pid_t> found;
	for (pid_t child; list >> child;)
		found.push_back(child);
	return found;
}

bool
gone(pid_t pid)
{
	return kill(pid, 0) == -1 && errno == ESRCH;
}

// Whatever kills the maker, its keeper ends the run, however far its
// processes went, and removes its folder and the maker's memory group;
// the next maker has nothing to find.
TEST_P(KilledMakers, LeaveNothingOfTheirRuns)
{
	const Killing &k = GetParam();
	harness::Runner &here = suite_runner();
	if (k.leaves_its_group && !here.place().own_ids &&
	    !here.memory_bounded())
		GTEST_SKIP()
		    << "a run with neither a uid nor a memory group of "
		       "its own is ended by its process group alone";
	int told[2];
	ASSERT_EQ(pipe(told), 0);
	pid_t maker = fork();
	ASSERT_NE(maker, -1);
	if (maker == 0) {
		close(told[0]);
		harness::Runner runner;
		harness::Process run(
		    runner, "/bin/sh", { .args = { "-c", k.script } });
		std::vector<pid_t> children;
		// Each fork is held until its tracer has heard of it.
		for (int i = 0; i < 500 && children.size() < 2; ++i) {
			runner.await_child(std::chrono::steady_clock::now() +
			    std::chrono::milliseconds(10));
			children = children_of_pid(run.pid());
		}
		std::string pids = std::to_string(run.pid());
		for (pid_t child : children)
			pids += " " + std::to_string(child);
		pids += "\n";
		if (write(told[1], pids.data(), pids.size()) !=
		    static_cast<ssize_t>(pids.size()))
			_exit(1);
		for (;;)
			pause();
	}
	close(told[1]);
	std::string text;
	char buffer[256];
	ssize_t n;
	while (text.find('\n') == std::string::npos &&
	    (n = read(told[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	close(told[0]);
	std::istringstream fields(text);
	std::vector<pid_t> run;
	for (pid_t pid; fields >> pid;)
		run.push_back(pid);
	ASSERT_EQ(run.size(), 3U) << "the run and its two children: " << text;

	ASSERT_EQ(kill(maker, k.signal), 0);
	int status = 0;
	ASSERT_EQ(waitpid(maker, &status, 0), maker);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.signal);
	// What the maker had comes here, a subreaper, as it ends: reaped.
	const std::string mine =
	    "fork-demos-run-" + std::to_string(maker) + "-";
	// Its memory group, beside this process's, named for its pid.
	const std::string &own = here.memory_path();
	const std::string group = own.empty()
	    ? ""
	    : own.substr(0, own.rfind('-') + 1) + std::to_string(maker);
	auto left = [&] {
		std::vector<std::string> found;
		for (pid_t pid : run)
			if (!gone(pid))
				found.push_back(
				    "process " + std::to_string(pid));
		for (const char *top : { "/dev/shm", "/tmp" })
			for (const auto &entry :
			    std::filesystem::directory_iterator(top))
				if (entry.path().filename().string().rfind(
					mine, 0) == 0)
					found.push_back(entry.path());
		if (!group.empty() && std::filesystem::exists(group))
			found.push_back(group);
		return found;
	};
	std::vector<std::string> found = left();
	for (int i = 0;
	     i < 1000 && !(found.empty() && children_but_the_keeper().empty());
	     ++i) {
		for (pid_t child : children_but_the_keeper())
			waitpid(child, nullptr, WNOHANG);
		usleep(10000);
		found = left();
	}
	EXPECT_EQ(found, std::vector<std::string>{});
	EXPECT_EQ(children_but_the_keeper(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledMakers,
    testing::Values(Killing{ .name = "killed",
			.signal = SIGKILL,
			.script = "sleep 60 & sleep 60 & wait",
			.leaves_its_group = false },
	Killing{ .name = "terminated_its_child_in_a_session_of_its_own",
	    .signal = SIGTERM,
	    .script = "setsid sleep 60 & sleep 60 & wait",
	    .leaves_its_group = true },
	Killing{ .name = "interrupted",
	    .signal = SIGINT,
	    .script = "sleep 60 & sleep 60 & wait",
	    .leaves_its_group = false }),
    param_name<Killing>);

} // namespace
