// The harness's own safety nets, shown on small programs that misbehave.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "contain.hpp"
#include "end.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"

namespace {

using harness::Output;
using std::chrono::milliseconds;

bool
alive(pid_t pid)
{
	return kill(pid, 0) == 0;
}

class Harness : public under_test::OwnBuildOnly<testing::Test> {
protected:
	// A limit that no load reaches: a test that needs the limit hit
	// names its own.
	static harness::Result shell(const char *script,
	    Output output = Output::pipe,
	    milliseconds limit = milliseconds(10000))
	{
		return suite_runner().run("/bin/sh",
		    { .output = output,
			.args = { "-c", script },
			.limit = limit });
	}

	static void expect_all_ended(const harness::Result &r)
	{
		EXPECT_FALSE(alive(r.pid)) << r;
		for (const harness::Leftover &left : r.left_behind)
			EXPECT_FALSE(alive(left.pid))
			    << left.pid << " survived\n"
			    << r;
		EXPECT_FALSE(std::filesystem::exists(r.work_dir)) << r;
	}
};

TEST_F(Harness, KillsAProgramThatHangs)
{
	harness::Result r =
	    shell("exec sleep 60", Output::pipe, milliseconds(300));
	EXPECT_TRUE(r.timed_out) << r;
	EXPECT_EQ(r.signal, SIGKILL) << r;
	expect_all_ended(r);
}

// Killed at the time limit, a child is told as it was: still running.
TEST_F(Harness, TellsWhatItLeftAsItWasAtTheLimit)
{
	// Long enough for the forks to come first however loaded the machine;
	// several, as the kill may not have reached one by the time it is
	// looked at.
	harness::Result r = shell("sleep 60 & sleep 60 & sleep 60 & wait",
	    Output::pipe, milliseconds(2000));
	EXPECT_TRUE(r.timed_out) << r;
	ASSERT_EQ(r.left_behind.size(), 3U) << r;
	for (const harness::Leftover &left : r.left_behind)
		EXPECT_EQ(left.what, "\"sleep\", still running") << r;
	expect_all_ended(r);
}

TEST_F(Harness, CatchesAChildLeftRunning)
{
	harness::Result r = shell("sleep 60 >/dev/null 2>&1 & exit 3");
	EXPECT_EQ(r.exit_code, 3) << r;
	EXPECT_EQ(r.left_behind.size(), 1U) << r;
	expect_all_ended(r);
}

TEST_F(Harness, CatchesAChildLeftUnreaped)
{
	// The shell's exec leaves its child unwaited for, as a zombie.
	harness::Result r = shell("true & exec sleep 0.05");
	EXPECT_FALSE(r.timed_out) << r;
	EXPECT_EQ(r.left_behind.size(), 1U) << r;
}

TEST_F(Harness, KeepsTheStreamsApart)
{
	harness::Result r =
	    shell("printf out; printf err >&2; [ -t 1 ] || exit 4");
	EXPECT_EQ(r.out, "out");
	EXPECT_EQ(r.err, "err");
	EXPECT_EQ(r.exit_code, 4) << "standard output should be a pipe";
}

// A terminal passes "\n" as it is, and a closed output is closed.
TEST_F(Harness, GivesTheOutputAsked)
{
	harness::Result r = shell("echo a || exit 5", Output::closed);
	EXPECT_EQ(r.exit_code, 5) << r;
	if (!suite_runner().place().terminals_missing.empty())
		GTEST_SKIP() << "no terminal can be had here ("
			     << suite_runner().place().terminals_missing << ")";
	EXPECT_EQ(shell("[ -t 1 ] && echo a", Output::terminal).out, "a\n");
	EXPECT_EQ(shell("stty size <&1", Output::terminal).out, "24 80\n");
}

TEST_F(Harness, RunsInAnEmptyFolderOfItsOwn)
{
	harness::Result r = shell(
	    R"(ls -A; [ "$PWD" = "$HOME" ] && [ "$HOME" = "$TMPDIR" ] && )"
	    R"(echo >left-here && pwd)");
	EXPECT_EQ(r.out, r.work_dir + "\n") << r;
	expect_all_ended(r);
}

TEST_F(Harness, EndsWhatLeftTheSession)
{
	harness::Result r = suite_runner().run(DETACH);
	EXPECT_EQ(r.exit_code, 0) << r;
	// The child that detached, unreaped, and its grandchild, running.
	EXPECT_EQ(r.left_behind.size(), 2U) << r;
	expect_all_ended(r);
}

struct Flood {
	const char *name;
	Output output; // cppcheck-suppress unusedStructMember
	// What ends it: the harness at the bound, or the file size limit.
	int signal; // cppcheck-suppress unusedStructMember
};

void
PrintTo(const Flood &f, std::ostream *os)
{
	*os << f.name;
}

class Floods : public Harness, public testing::WithParamInterface<Flood> {};

TEST_P(Floods, AreCutOffAtTheBound)
{
	if (harness::is_terminal(GetParam().output) &&
	    !suite_runner().place().terminals_missing.empty())
		GTEST_SKIP() << "no terminal can be had here ("
			     << suite_runner().place().terminals_missing << ")";
	harness::Result r = suite_runner().run(FLOOD,
	    { .output = GetParam().output, .limit = milliseconds(20000) });
	EXPECT_TRUE(r.flooded) << harness::describe_end(r);
	EXPECT_EQ(r.out.size(), harness::output_bound);
	EXPECT_FALSE(r.timed_out) << r;
	EXPECT_EQ(r.signal, GetParam().signal) << r;
	expect_all_ended(r);
	// A report quotes only the ends of what it kept.
	std::ostringstream report;
	report << r;
	EXPECT_LT(report.str().size(), std::size_t{ 8 } << 10);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Floods,
    testing::Values(Flood{ "pipe", Output::pipe, SIGKILL },
	Flood{ "file", Output::file, SIGXFSZ },
	Flood{ "terminal", Output::terminal, SIGKILL }),
    param_name<Flood>);

// Only root can give a run another identity; a user's own runs are theirs.
class AsRoot : public Harness {
protected:
	void SetUp() override
	{
		Harness::SetUp();
		if (geteuid() != 0)
			GTEST_SKIP() << "runs as the user who runs the tests";
	}
};

TEST_F(AsRoot, RunsAsAnIdOfItsOwn)
{
	if (!suite_runner().place().own_ids)
		GTEST_SKIP() << "root here cannot take the ids of its runs";
	// The caller's supplementary groups are not the run's.
	const gid_t groups[] = { 4, 24 };
	ASSERT_EQ(setgroups(2, groups), 0);
	harness::Result r = shell("id -u; id -g; id -G");
	setgroups(0, nullptr);
	const std::string id = std::to_string(harness::run_id(r.pid));
	EXPECT_EQ(r.out, id + "\n" + id + "\n" + id + "\n") << r;
}

// The line of /proc/<pid>/status that begins with key, as its fields.
std::vector<std::string>
status_fields(pid_t pid, const std::string &key)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(status, line);)
		if (line.rfind(key + ":", 0) == 0) {
			std::istringstream words(line.substr(key.size() + 1));
			return { std::istream_iterator<std::string>(words),
				std::istream_iterator<std::string>() };
		}
	return {};
}

// The sweeper, held by this process's trace at the kill that ends a run's
// uid: its real and saved ids are not the run's, so no process of the
// run may signal it, at whatever moment it tries. No timing: the sweeper
// waits at that call until the checks are made, and is killed there.
TEST_F(AsRoot, SweepsFromAProcessTheRunCannotSignal)
{
	if (!suite_runner().place().own_ids)
		GTEST_SKIP() << "root here cannot take the ids of its runs";
	pid_t maker = fork();
	ASSERT_NE(maker, -1);
	if (maker == 0) {
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
		    raise(SIGSTOP) != 0)
			_exit(1);
		harness::sweep(harness::run_id(getpid()));
		_exit(0);
	}
	const uid_t run = harness::run_id(maker);
	int status = 0;
	ASSERT_EQ(waitpid(maker, &status, 0), maker);
	ASSERT_TRUE(WIFSTOPPED(status)) << status;
	ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, maker, nullptr,
		      PTRACE_O_TRACEVFORK | PTRACE_O_TRACEFORK |
			  PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL),
	    0);
	ASSERT_EQ(ptrace(PTRACE_CONT, maker, nullptr, nullptr), 0);
	ASSERT_EQ(waitpid(maker, &status, 0), maker);
	const int event = status >> 16;
	unsigned long made = 0;
	ptrace(PTRACE_GETEVENTMSG, maker, nullptr, &made);
	const auto sweeper = static_cast<pid_t>(made);
	ASSERT_TRUE(event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_FORK)
	    << status;

	// Up to the entry of its kill(2), past its change of ids.
	bool at_kill = false;
	while (!at_kill && waitpid(sweeper, &status, __WALL) == sweeper &&
	    WIFSTOPPED(status)) {
		__ptrace_syscall_info call{};
		at_kill = WSTOPSIG(status) == (SIGTRAP | 0x80) &&
		    ptrace(PTRACE_GET_SYSCALL_INFO, sweeper, sizeof call,
			&call) > 0 &&
		    call.op == PTRACE_SYSCALL_INFO_ENTRY &&
		    call.entry.nr == SYS_kill;
		if (!at_kill)
			ptrace(PTRACE_SYSCALL, sweeper, nullptr, nullptr);
	}
	ASSERT_TRUE(at_kill) << "the sweeper ended before its kill: " << status;
	// Uid: real, effective, saved, file system.
	const std::vector<std::string> uids = status_fields(sweeper, "Uid");
	const std::string own = std::to_string(harness::run_id(sweeper));
	EXPECT_EQ(uids,
	    (std::vector<std::string>{
		own, std::to_string(run), own, std::to_string(run) }));

	// A process of the run's uid, as any of the run's may be.
	pid_t signaller = fork();
	if (signaller == 0)
		_exit(setresuid(run, run, run) == 0 &&
			    kill(sweeper, SIGSTOP) == -1 && errno == EPERM
			? 0
			: 1);
	ASSERT_EQ(waitpid(signaller, &status, 0), signaller);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
	    << "a process of the run's uid could signal the sweeper";

	for (pid_t traced : { sweeper, maker }) {
		kill(traced, SIGKILL);
		while (waitpid(traced, &status, __WALL) == traced &&
		    !WIFEXITED(status) && !WIFSIGNALED(status))
			;
	}
	// Its zombie, handed to this process where it is the subreaper.
	waitpid(sweeper, nullptr, __WALL | WNOHANG);
}

// Though its caller allows cores of any size, and the run asks for them.
TEST_F(Harness, LeavesNoCore)
{
	struct rlimit caller;
	ASSERT_EQ(getrlimit(RLIMIT_CORE, &caller), 0);
	struct rlimit unlimited = { RLIM_INFINITY, RLIM_INFINITY };
	if (setrlimit(RLIMIT_CORE, &unlimited) != 0)
		unlimited = { caller.rlim_max, caller.rlim_max };
	ASSERT_EQ(setrlimit(RLIMIT_CORE, &unlimited), 0);
	harness::Result r =
	    shell("ulimit -c; ulimit -c unlimited 2>/dev/null && echo raised; "
		  "kill -ABRT $$");
	setrlimit(RLIMIT_CORE, &caller);
	EXPECT_EQ(r.out, "0\n") << r;
	EXPECT_EQ(r.signal, SIGABRT) << r;
}

// What is mounted within a folder that a run sees is read-only to it too.
TEST_F(AsRoot, SeesSubmountsReadOnly)
{
	// Within the run's reach, were it not read-only.
	const Scratch dir("fork-demos-submount");
	const std::string inner = dir.path() + "/inner";
	ASSERT_EQ(mkdir(inner.c_str(), 0777), 0);
	if (mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k,mode=0777") !=
	    0)
		GTEST_SKIP() << "mounting takes CAP_SYS_ADMIN";
	harness::Result r = suite_runner().run(ESCAPE,
	    { .args = { inner + "/a", inner + "/b", "inside" },
		.visible = { dir.path() } });
	umount2(inner.c_str(), MNT_DETACH);
	const std::string read_only =
	    std::string(" refused: ") + std::strerror(EROFS) + "\n";
	EXPECT_EQ(r.out,
	    inner + "/a" + read_only + inner + "/b" + read_only +
		"inside written\n")
	    << r;
}

// Whether this process is root of the system itself: in the initial user
// namespace, whose number the kernel fixes, with CAP_SYS_ADMIN, and / a
// mount point of its own.
bool
on_a_full_system_as_root()
{
	std::error_code error;
	const bool initial = std::filesystem::read_symlink("/proc/self/ns/user",
				 error) == "user:[4026531837]";
	std::ifstream status("/proc/self/status");
	unsigned long long effective = 0;
	for (std::string line; std::getline(status, line);)
		if (line.rfind("CapEff:", 0) == 0)
			effective = std::stoull(line.substr(7), nullptr, 16);
	std::ifstream table("/proc/self/mountinfo");
	bool root_mounted = false;
	for (std::string line; std::getline(table, line);) {
		// id, parent, device, then the root and the mount point
		std::istringstream fields(line);
		std::string field[5];
		for (std::string &f : field)
			fields >> f;
		root_mounted |= field[3] == "/" && field[4] == "/";
	}
	return geteuid() == 0 && initial && (effective >> 21 & 1) != 0 &&
	    root_mounted;
}

// As root of a full system the runs take their namespaces directly, in
// the system's user namespace, and lack nothing: no containment line.
TEST_F(Harness, TakesItsNamespacesDirectlyAsRootOfTheSystem)
{
	if (!on_a_full_system_as_root())
		GTEST_SKIP() << "not root of the system itself";
	EXPECT_EQ(suite_runner().containment_line(), "");
	harness::Result r =
	    shell("readlink /proc/self/ns/user /proc/self/ns/mnt");
	const std::string user =
	    std::filesystem::read_symlink("/proc/self/ns/user").string();
	const std::string mounts =
	    std::filesystem::read_symlink("/proc/self/ns/mnt").string();
	EXPECT_EQ(r.out.substr(0, r.out.find('\n')), user) << r;
	EXPECT_NE(r.out.find('\n') == std::string::npos
		? ""
		: r.out.substr(r.out.find('\n') + 1),
	    mounts + "\n")
	    << r;
	EXPECT_EQ(r.exit_code, 0) << r;
}

// On a host whose / is a shared mount, as systemd makes it, the run's
// mounts never reach the host's table: shown in a mount namespace of the
// test's own whose / is made shared, while the run holds its root.
// Another user, even one the run's files are open to, reads nothing of
// the program's copy while the run lasts.
TEST_F(AsRoot, KeepsItsProgramFromOtherUsers)
{
	if (!suite_runner().place().own_ids)
		GTEST_SKIP() << "root here cannot take the ids of its runs";
	// Blocked in its write until finish().
	harness::Process run(suite_runner(), "/bin/sh",
	    { .output = Output::stopped_terminal,
		.args = { "-c", "echo held" } });
	// Its folder is named for this process, which makes one run at a time.
	const std::string prefix =
	    "fork-demos-run-" + std::to_string(getpid()) + "-";
	std::string copy;
	for (const char *top : { "/dev/shm", "/tmp" })
		for (const auto &entry :
		    std::filesystem::directory_iterator(top))
			if (entry.path().filename().string().starts_with(
				prefix))
				copy = (entry.path() / "sh").string();
	ASSERT_FALSE(copy.empty()) << "no folder " << prefix << "*";
	pid_t other = fork();
	if (other == 0) {
		if (setresgid(65534, 65534, 65534) != 0 ||
		    setresuid(65534, 65534, 65534) != 0)
			_exit(2);
		_exit(open(copy.c_str(), O_RDONLY) == -1 && errno == EACCES
			? 0
			: 1);
	}
	int status = -1;
	ASSERT_EQ(waitpid(other, &status, 0), other);
	EXPECT_EQ(status, 0) << copy << " open to another user";
	harness::Result r = run.finish();
	EXPECT_EQ(r.out, "held\n") << r;
}

TEST_F(AsRoot, KeepsItsMountsFromASharedRoot)
{
	if (suite_runner().place().namespaces != harness::Namespaces::direct)
		GTEST_SKIP()
		    << "runs here make their namespaces through a user "
		       "namespace, whose mounts never propagate out";
	static constexpr const char *unshared =
	    "no shared root of a mount namespace of its own to make here: ";
	int told[2];
	ASSERT_EQ(pipe(told), 0);
	pid_t host = fork();
	if (host == 0) {
		close(told[0]);
		// In a chroot "/" is no mount point, and cannot be shared.
		std::string seen;
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_SHARED, nullptr) !=
			0) {
			seen = std::string(unshared) + strerror(errno);
		} else {
			// Blocked in its write until finish(), its root made.
			harness::Process run(suite_runner(), "/bin/sh",
			    { .output = Output::stopped_terminal,
				.args = { "-c", "echo held" } });
			const std::string work = std::filesystem::read_symlink(
			    "/proc/" + std::to_string(run.pid()) + "/cwd")
						     .parent_path();
			std::ifstream table("/proc/self/mountinfo");
			for (std::string line; std::getline(table, line);)
				if (line.find(work) != std::string::npos)
					seen += line + "\n";
			harness::Result r = run.finish();
			if (r.out != "held\n")
				seen +=
				    "the run printed " + harness::quoted(r.out);
		}
		_exit(write(told[1], seen.data(), seen.size()) ==
			    static_cast<ssize_t>(seen.size())
			? 0
			: 1);
	}
	close(told[1]);
	std::string seen;
	char buffer[4096];
	ssize_t n;
	while ((n = read(told[0], buffer, sizeof buffer)) > 0)
		seen.append(buffer, static_cast<std::size_t>(n));
	close(told[0]);
	int status = -1;
	ASSERT_EQ(waitpid(host, &status, 0), host);
	EXPECT_EQ(status, 0);
	if (seen.starts_with(unshared))
		GTEST_SKIP() << seen;
	EXPECT_EQ(seen, "") << "in the host's mount table";
}

// A run's root is read-only whoever runs it, a user too, whose run is
// root in its own user namespace; its scratch folders and its work folder
// are its own to write.
TEST_F(Harness, WritesItsScratchFoldersAlone)
{
	if (suite_runner().place().namespaces == harness::Namespaces::none)
		GTEST_SKIP() << "a run here has the system's files";
	harness::Result r = suite_runner().run(ESCAPE,
	    { .args = { "/at-the-root", "/usr/in-usr", "/dev/in-dev",
		  "/tmp/in-tmp", "/var/tmp/in-var-tmp", "/dev/shm/in-shm",
		  "in-work", "../beside-work" } });
	const std::string read_only =
	    std::string(" refused: ") + std::strerror(EROFS) + "\n";
	EXPECT_EQ(r.out,
	    "/at-the-root" + read_only + "/usr/in-usr" + read_only +
		"/dev/in-dev" + read_only +
		"/tmp/in-tmp written\n/var/tmp/in-var-tmp written\n"
		"/dev/shm/in-shm written\nin-work written\n../beside-work" +
		read_only)
	    << r;
}

// Its forks traced, the harness knows every child of a program, though
// each is gone, however many come; or knows that it does not.
class Children : public Harness {
protected:
	void SetUp() override
	{
		Harness::SetUp();
		if (!IsSkipped() && !suite_runner().place().forks_traced)
			GTEST_SKIP() << "tracing a run's forks is refused here";
	}
};

std::vector<pid_t>
pids_in(const std::string &lines)
{
	std::vector<pid_t> pids;
	std::istringstream text(lines);
	for (pid_t pid; text >> pid;)
		pids.push_back(pid);
	return pids;
}

TEST_F(Children, TheOneIsKnownThoughGone)
{
	harness::Result r = shell("true & wait; echo $!");
	ASSERT_TRUE(r.children.has_value()) << r;
	EXPECT_EQ(*r.children, std::vector<pid_t>{ std::stoi(r.out) }) << r;
}

// Past the first, and the program still held at each fork to the last.
TEST_F(Children, EachIsKnownInAFlood)
{
	// 300 traced forks take 2 s at a load of 50 here: a limit far
	// past what a loaded machine takes, which a sound run never meets.
	harness::Result r = shell("i=0; while [ $i -lt 300 ]; do "
				  "true & echo $!; i=$((i+1)); wait; done",
	    Output::pipe, milliseconds(40000));
	ASSERT_TRUE(r.children.has_value()) << r;
	EXPECT_EQ(r.children->size(), 300U) << r;
	EXPECT_EQ(*r.children, pids_in(r.out)) << r;
	EXPECT_EQ(r.exit_code, 0) << r;
}

TEST_F(Children, AreUnknownWhereItStoppedBeforeItsFirstFork)
{
	harness::Result r = shell(
	    "kill -STOP $$; true & wait", Output::pipe, milliseconds(2000));
	EXPECT_FALSE(r.children.has_value()) << r;
	EXPECT_TRUE(r.timed_out) << r;
	expect_all_ended(r);
}

TEST_F(AsRoot, CannotWriteOutsideItsFolder)
{
	const Scratch dir("fork-demos-outside");
	const std::string mine = dir.path() + "/mine";
	const std::string beside = dir.path() + "/beside";
	std::ofstream(mine) << "root's";
	ASSERT_EQ(chmod(mine.c_str(), 0644), 0);

	harness::Result r = suite_runner().run(ESCAPE,
	    { .args = { mine, beside, "inside" }, .visible = { dir.path() } });
	// Bound read-only where the run has a root of its own; else the
	// system's folder, which its uid may not write.
	const int refusal =
	    suite_runner().place().namespaces != harness::Namespaces::none
	    ? EROFS
	    : EACCES;
	const std::string refused =
	    std::string(" refused: ") + std::strerror(refusal) + "\n";
	EXPECT_EQ(r.out, mine + refused + beside + refused + "inside written\n")
	    << r;
	std::ifstream kept(mine);
	std::string text;
	EXPECT_TRUE(std::getline(kept, text) && text == "root's");
	EXPECT_FALSE(std::filesystem::exists(beside));
	expect_all_ended(r);
}

// However the program makes its child, or makes none, the harness knows.
struct Forking {
	const char *name;
	const char *program;
	std::vector<std::string> args;
	// "<printed>": the pid it printed; "none": no child.
	const char *children;
};

void
PrintTo(const Forking &f, std::ostream *os)
{
	*os << f.name;
}

class Forkings : public Children,
		 public testing::WithParamInterface<Forking> {};

TEST_P(Forkings, TellTheFirstChild)
{
	const Forking &f = GetParam();
	harness::Result r = suite_runner().run(f.program, { .args = f.args });
	EXPECT_EQ(r.exit_code, 0) << r;
	EXPECT_FALSE(r.timed_out) << r;
	ASSERT_TRUE(r.children.has_value()) << r;
	if (f.children == std::string("none")) {
		EXPECT_EQ(r.out, "none\n") << r;
		EXPECT_EQ(*r.children, std::vector<pid_t>{}) << r;
	} else
		EXPECT_EQ(*r.children, std::vector<pid_t>{ std::stoi(r.out) })
		    << r;
}

INSTANTIATE_TEST_SUITE_P(Ways, Forkings,
    testing::Values(Forking{ .name = "fork",
			.program = FORKS,
			.args = { "fork" },
			.children = "<printed>" },
	Forking{ .name = "vfork",
	    .program = FORKS,
	    .args = { "vfork" },
	    .children = "<printed>" },
	// A thread is no child.
	Forking{ .name = "thread_first",
	    .program = FORKS,
	    .args = { "thread" },
	    .children = "<printed>" },
	Forking{ .name = "never",
	    .program = FORKS,
	    .args = { "none" },
	    .children = "none" },
	// Stopped at each signal on its way, it is traced, not ended.
	Forking{ .name = "signalled_first",
	    .program = "/bin/sh",
	    .args = { "-c",
		"trap : USR1; i=0; while [ $i -lt 3000 ]; do kill -USR1 $$; "
		"i=$((i + 1)); done; true & wait; echo $!" },
	    .children = "<printed>" }),
    param_name<Forking>);

// What holds the output open past the program gets a moment, not the
// limit: its late line never comes, and the program is not said killed.
TEST_F(Harness, EndsAtTheGraceAfterTheProgram)
{
	harness::Result r = shell("(sleep 2; echo late) & echo early",
	    Output::pipe, milliseconds(20000));
	EXPECT_EQ(r.out, "early\n") << r;
	EXPECT_EQ(r.exit_code, 0) << r;
	EXPECT_FALSE(r.timed_out) << r;
	// The subshell, and its sleep once a loaded machine has started it.
	EXPECT_GE(r.left_behind.size(), 1U) << r;
	expect_all_ended(r);
}

// musl's stdio writes with writev: a child blocked there is one blocked in
// a write, and is killed there.
TEST_F(Harness, KillsAChildBlockedInWritev)
{
	harness::Result r = suite_runner().run(
	    WRITEV, { .output = Output::full_pipe, .child_killed = true });
	EXPECT_EQ(r.out, "child: signal 9\n") << r;
	EXPECT_EQ(r.exit_code, 0) << r;
}

// At the limit the run's processes end at once: none lives to see its
// parent killed.
TEST_F(Harness, EndsTheRunWholeAtTheLimit)
{
	harness::Result r =
	    suite_runner().run(ORPHANED, { .limit = milliseconds(2000) });
	EXPECT_EQ(r.out, "child ready\n") << r;
	EXPECT_EQ(r.err, "") << r;
	EXPECT_TRUE(r.timed_out) << r;
	EXPECT_EQ(r.left_behind.size(), 1U) << r;
	expect_all_ended(r);
}

// A pid of this test process's, living, other than a run's or the
// runner's keeper.
std::vector<pid_t>
own_children()
{
	std::vector<pid_t> found;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::ifstream status(entry.path() / "status");
		for (std::string line; std::getline(status, line);)
			if (line.rfind("PPid:", 0) == 0) {
				if (std::stoi(line.substr(5)) == getpid() &&
				    std::stoi(name) !=
					suite_runner().keeper().pid())
					found.push_back(std::stoi(name));
				break;
			}
	}
	return found;
}

// Where the run's process count is its own: elsewhere a bomb would take
// the user's.
TEST_F(Harness, ReapsAForkBombLeftBehind)
{
	const harness::Place &here = suite_runner().place();
	if (!here.own_ids &&
	    here.namespaces != harness::Namespaces::through_user)
		GTEST_SKIP() << "a run here shares the user's process count";
	// Another test's, in this process, are not this run's.
	const std::vector<pid_t> before = own_children();
	harness::Result r = suite_runner().run(BOMB);
	EXPECT_EQ(r.exit_code, 0) << r;
	EXPECT_FALSE(r.timed_out) << r;
	EXPECT_FALSE(r.left_behind.empty()) << r;
	expect_all_ended(r);
	std::vector<pid_t> after = own_children();
	std::erase_if(after, [&before](pid_t pid) {
		return std::find(before.begin(), before.end(), pid) !=
		    before.end();
	});
	EXPECT_EQ(after, std::vector<pid_t>{}) << r;
}

// A child whose first thread ended reads as a zombie: what its other
// thread forked is still running, and told so.
// Run after run: the kill may reach it before it is looked at, which
// hides the fault in one run of three.
TEST_F(Harness, TellsWhatAZombieLeftRunning)
{
	for (int i = 0; i < 10; ++i) {
		harness::Result r = suite_runner().run(ZOMBIE);
		ASSERT_EQ(r.exit_code, 0) << r;
		const pid_t grandchild = std::stoi(r.out);
		auto found =
		    std::find_if(r.left_behind.begin(), r.left_behind.end(),
			[grandchild](const harness::Leftover &left) {
				return left.pid == grandchild;
			});
		ASSERT_NE(found, r.left_behind.end()) << r;
		ASSERT_EQ(found->what, "\"zombie\", still running")
		    << "run " << i << "\n"
		    << r;
		expect_all_ended(r);
	}
}

// A run's start has helpers (the id maps' writer) whose end must not stop
// the traced program while the harness waits for its exec: run after run.
TEST_F(Harness, StartsRunAfterRun)
{
	for (int i = 0; i < 40; ++i) {
		harness::Result r = suite_runner().run("/bin/true");
		ASSERT_EQ(r.exit_code, 0) << "run " << i << "\n" << r;
		ASSERT_FALSE(r.timed_out) << "run " << i << "\n" << r;
	}
}

} // namespace
