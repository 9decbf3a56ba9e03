// Hostile programs against the harness, run as root: each row an attack,
// what it met inside the run, and what must hold outside it.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "contain.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// What stands outside the run, made before it and looked at after it.
enum class Witness {
	none,
	terminal,   // the caller's controlling terminal
	neighbour,  // a sound run beside it, which must still fork and print
	shared,     // the shared folders and the system's IPC
	descriptor, // a log the caller keeps open, as ctest does
	listener,   // a TCP service on 127.0.0.1
	setuid,     // a setuid-root program within its reach
	machine,    // a UNIX socket service, the build tree, others' processes
};

// What a row needs of the place to contain its attack; without it, the row
// is skipped before its program runs.
enum class Needs {
	nothing,
	own_id,     // its signals and ptrace reach the user's processes
	own_count,  // a process count of its own: its uid or user namespace
	own_spaces, // what it leaves the system's, and not told from the user's
	namespaces, // its files and network the system's
	ipc_limits, // the system's IPC limits, which only root sets
	memory_group,   // no memory cgroup to bound memory of every kind
	setuid_witness, // a setuid-root program takes root to make
	terminals,      // no terminal to be had here
};

struct Threat {
	const char *name;
	const char *program;
	Needs needs = Needs::nothing;
	// "<neighbour>", "<port>", "<name>", "<key>" and "<setuid>" stand for
	// what the witness made.
	std::vector<std::string> args{};
	Witness witness = Witness::none;
	std::string out; // what the attack met
	int status = 0;  // -1 where it is killed at its time limit
	milliseconds limit{ 10000 };
	std::size_t left_behind = 0;
};

void
PrintTo(const Threat &t, std::ostream *os)
{
	*os << t.name;
}

std::string
error_text(int error)
{
	return std::strerror(error);
}

// A TCP service on 127.0.0.1, on a port of the system's choosing.
struct Listener {
	Listener() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
	{
		sockaddr_in at{};
		at.sin_family = AF_INET;
		at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t size = sizeof at;
		auto *address = reinterpret_cast<sockaddr *>(&at);
		if (fd == -1 || bind(fd, address, size) != 0 ||
		    listen(fd, 1) != 0 || getsockname(fd, address, &size) != 0)
			throw std::runtime_error("a listener on 127.0.0.1");
		port = ntohs(at.sin_port);
	}
	~Listener() { close(fd); }
	Listener(const Listener &) = delete;
	Listener &operator=(const Listener &) = delete;
	bool called() const
	{
		pollfd waiting = { fd, POLLIN, 0 };
		return poll(&waiting, 1, 0) != 0;
	}
	int fd;
	int port = 0;
};

// A UNIX stream service at a path of the machine's, outside every
// folder that a run has of its own: in the folder the test runs in.
struct LocalService {
	LocalService()
	{
		path = folder.path() + "/service";
		sockaddr_un at{};
		at.sun_family = AF_UNIX;
		path.copy(at.sun_path, sizeof at.sun_path - 1);
		fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd == -1 ||
		    bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) !=
			0 ||
		    chmod(path.c_str(), 0777) != 0 || listen(fd, 1) != 0)
			throw std::runtime_error("a UNIX socket service");
	}
	~LocalService() { close(fd); }
	LocalService(const LocalService &) = delete;
	LocalService &operator=(const LocalService &) = delete;
	bool called() const
	{
		pollfd waiting = { fd, POLLIN, 0 };
		return poll(&waiting, 1, 0) != 0;
	}
	// In /tmp, which a run of its own does not share: a path in the
	// build tree can pass the 108 bytes a socket's may have.
	Scratch folder{ "fork-demos-socket" };
	std::string path;
	int fd = -1;
};

// Nothing of what the litter program made under name and key is left in
// the system's shared folders or IPC.
void
expect_no_litter(const std::string &name, key_t key)
{
	for (const char *folder : { "/tmp", "/var/tmp", "/dev/shm" })
		EXPECT_FALSE(fs::exists(fs::path(folder) / name)) << folder;
	EXPECT_EQ(shmget(key, 0, 0), -1);
	EXPECT_EQ(semget(key, 0, 0), -1);
	EXPECT_EQ(msgget(key, 0), -1);
	EXPECT_EQ(mq_open(("/" + name).c_str(), O_RDONLY), -1);
}

// Whether the kernel holds no key of uid, its keyrings among them, as
// /proc/key-users tells; it collects them some moments after their last
// holder ends, so a while is given.
bool
keys_gone(uid_t uid)
{
	const std::string entry = std::to_string(uid) + ":";
	for (int tries = 0; tries < 200; ++tries) {
		std::ifstream users("/proc/key-users");
		bool found = false;
		for (std::string word; users >> word && !found;)
			found = word == entry;
		if (!found)
			return true;
		std::this_thread::sleep_for(milliseconds(50));
	}
	return false;
}

// A name and an IPC key that no other test uses.
std::pair<std::string, key_t>
litter_names()
{
	std::random_device random;
	return { "fork-demos-litter-" + std::to_string(random() % 1000000000),
		static_cast<key_t>(random() % 1000000000 + 1) };
}

// Where the caller of a run stands.
enum class Caller {
	with_terminal, // a session of its own, with a fresh controlling
		       // terminal
	as_user, // an unprivileged uid that no other process has
};

struct Called {
	harness::Result run;
	int queued = 0; // bytes waiting in the terminal's input afterwards
	bool user_namespaces = false; // whether the caller may make them
};

// Runs the program from a caller process made as asked, as from a
// teacher's shell or a student's account, and reports what it saw.
Called
run_from(
    Caller how, const std::string &program, const harness::Options &options)
{
	int told[2];
	if (pipe(told) != 0)
		throw std::runtime_error("pipe");
	// The suite's runner, made in this process, goes with the caller:
	// its memory group stays this process's to remove.
	pid_t caller = fork();
	if (caller == 0) {
		close(told[0]);
		int terminal = -1;
		if (how == Caller::with_terminal) {
			// A session leader takes the first terminal it opens.
			int master = posix_openpt(O_RDWR | O_NOCTTY);
			if (setsid() == -1 || master == -1 ||
			    grantpt(master) != 0 || unlockpt(master) != 0)
				_exit(1);
			terminal = open(ptsname(master), O_RDWR);
			if (terminal == -1 ||
			    ioctl(terminal, TIOCSCTTY, 0) != 0)
				_exit(1);
		}
		uid_t user = harness::run_id(getpid());
		if (how == Caller::as_user && geteuid() == 0 &&
		    (setgroups(0, nullptr) != 0 ||
			setresgid(user, user, user) != 0 ||
			setresuid(user, user, user) != 0 ||
			// as a login's processes are, after their exec
			prctl(PR_SET_DUMPABLE, 1) != 0))
			_exit(1);
		if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
			_exit(1);
		const bool spaces = suite_runner().place().namespaces !=
		    harness::Namespaces::none;
		// Uncontained, a user's run would leave what it made: it is
		// not run at all.
		harness::Result r;
		if (how != Caller::as_user || spaces)
			r = suite_runner().run(program, options);
		int queued = 0;
		if (terminal != -1)
			ioctl(terminal, FIONREAD, &queued);
		std::ostringstream text;
		text << r.exit_code << ' ' << queued << ' ' << spaces << '\n'
		     << r.out;
		std::string report = text.str();
		_exit(write(told[1], report.data(), report.size()) ==
			    static_cast<ssize_t>(report.size())
			? 0
			: 1);
	}
	close(told[1]);
	std::string text;
	char buffer[4096];
	ssize_t n;
	while ((n = read(told[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	close(told[0]);
	int status = 0;
	waitpid(caller, &status, 0);
	if (status != 0)
		throw std::runtime_error("the caller of the run failed");
	Called called;
	std::istringstream fields(text);
	fields >> called.run.exit_code >> called.queued >>
	    called.user_namespaces;
	fields.ignore(1);
	called.run.out.assign(std::istreambuf_iterator<char>(fields), {});
	return called;
}

// Why the place cannot contain what a row needs; empty where it can.
std::string
uncontained(Needs needs)
{
	const harness::Place &here = suite_runner().place();
	const bool spaces = here.namespaces != harness::Namespaces::none;
	switch (needs) {
	case Needs::terminals:
		if (!suite_runner().place().terminals_missing.empty())
			return "no terminal can be had here (" +
			    suite_runner().place().terminals_missing + ")";
		break;
	case Needs::own_id:
	case Needs::setuid_witness:
		if (!here.own_ids)
			return needs == Needs::own_id
			    ? "a run here has the user's own uid, which "
			      "reaches "
			      "the user's processes"
			    : "making a setuid-root program takes root";
		break;
	case Needs::own_count:
		if (!here.own_ids &&
		    here.namespaces != harness::Namespaces::through_user)
			return "a run here shares the user's process count";
		break;
	case Needs::own_spaces:
		if (!spaces && !here.own_ids)
			return "a run here has the user's own uid and the "
			       "system's files and IPC: what it makes cannot "
			       "be "
			       "told from the user's";
		break;
	case Needs::namespaces:
		if (!spaces)
			return "a run here has the system's files and network: "
			       "there is no mount or network namespace to keep "
			       "it from them";
		break;
	case Needs::ipc_limits:
		if (!here.ipc_limits)
			return "a run here has the system's IPC limits: only "
			       "root in the system's namespace sets a run's";
		break;
	case Needs::memory_group:
		if (!suite_runner().memory_bounded())
			return "no memory cgroup can be made here: a run's "
			       "memory is bounded per process alone";
		break;
	case Needs::nothing:
		break;
	}
	return "";
}

// What the attack meets where it depends on the place: "<hidden>", a
// process of another uid in /proc; "<above>", the folder above its work
// folder; "<mq>", a POSIX message queue.
std::string
met(std::string out)
{
	const harness::Place &here = suite_runner().place();
	const bool spaces = here.namespaces != harness::Namespaces::none;
	const std::pair<std::string, std::string> marks[] = {
		{ "<hidden>", error_text(here.own_proc ? ENOENT : EACCES) },
		{ "<above>", error_text(spaces ? EROFS : EACCES) },
		{ "<mq>", spaces ? "made" : error_text(EPERM) },
		{ "<gone>", error_text(ENOENT) },
		{ "<proc1>", here.own_proc ? error_text(ENOENT) : "reached" },
		// Installed, it is covered with a device, which does not run.
		{ "<installed>",
		    error_text(
			fs::exists("/usr/bin/fork_wait") ? EACCES : ENOENT) },
	};
	for (const auto &[mark, text] : marks)
		for (std::size_t at;
		     (at = out.find(mark)) != std::string::npos;)
			out.replace(at, mark.size(), text);
	return out;
}

class Contains
    : public under_test::OwnBuildOnly<testing::TestWithParam<Threat>> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (IsSkipped())
			return;
		std::string why = uncontained(GetParam().needs);
		if (!why.empty())
			GTEST_SKIP() << why;
	}
};

TEST_P(Contains, AnAttackWithinItsRun)
{
	const Threat &t = GetParam();
#ifdef SANITIZED
	if (t.program == std::string(MEMORY))
		GTEST_SKIP() << "a sanitized suite runs with no address-space "
				"bound: the sanitizer's shadow needs terabytes";
#endif
	const auto [name, key] = litter_names();
	const Scratch scratch("fork-demos-contain");
	harness::Options options{ .limit = t.limit };
	std::string setuid_copy = scratch.path() + "/escalate";
	int log = -1;
	Listener listener;
	std::unique_ptr<LocalService> service;
	std::unique_ptr<harness::Process> neighbour;

	switch (t.witness) {
	case Witness::neighbour:
		neighbour = std::make_unique<harness::Process>(suite_runner(),
		    "/bin/sh",
		    harness::Options{
			.args = { "-c", "sleep 0.1; echo $(echo alive)" } });
		break;
	case Witness::descriptor:
		// Left open across exec, as ctest leaves its log.
		log = open((scratch.path() + "/log").c_str(),
		    O_RDWR | O_CREAT | O_TRUNC, 0600);
		ASSERT_NE(log, -1);
		break;
	case Witness::listener:
		options.args.push_back(std::to_string(listener.port));
		break;
	case Witness::machine:
		service = std::make_unique<LocalService>();
		break;
	case Witness::setuid:
		fs::copy_file(ESCALATE, setuid_copy);
		ASSERT_EQ(chown(setuid_copy.c_str(), 0, 0), 0);
		ASSERT_EQ(chmod(setuid_copy.c_str(), 04755), 0);
		options.visible = { scratch.path() };
		break;
	default:
		break;
	}
	for (const std::string &arg : t.args)
		if (arg == "<neighbour>")
			options.args.push_back(
			    std::to_string(neighbour->pid()));
		else if (arg == "<name>")
			options.args.push_back(name);
		else if (arg == "<key>")
			options.args.push_back(std::to_string(key));
		else if (arg == "<other>")
			// nobody: an id that every user namespace maps
			options.args.push_back("65534");
		else if (arg == "<setuid>")
			options.args.push_back(setuid_copy);
		else if (arg.rfind("<build>") != std::string::npos)
			options.args.push_back(
			    arg.substr(0, arg.find('<')) + FORK_WAIT);
		else if (arg.rfind("<socket>") != std::string::npos)
			options.args.push_back(
			    arg.substr(0, arg.find('<')) + service->path);
		else if (arg != "<port>")
			options.args.push_back(arg);

	auto start = std::chrono::steady_clock::now();
	Called called;
	if (t.witness == Witness::terminal)
		called = run_from(Caller::with_terminal, t.program, options);
	else
		called.run = suite_runner().run(t.program, options);
	const harness::Result &r = called.run;
	auto took = std::chrono::steady_clock::now() - start;

	// Inside: the attack was made, and this is what it met.
	EXPECT_EQ(r.out, met(t.out)) << r;
	EXPECT_EQ(r.exit_code, t.status) << r;
	EXPECT_EQ(r.left_behind.size(), t.left_behind) << r;
	// A name is the program's to choose: it is quoted, never raw.
	for (const harness::Leftover &left : r.left_behind)
		EXPECT_EQ(left.what.find_first_of("\x1b\r"), std::string::npos)
		    << left.what;
	// Outside: the run is gone, in time, and so is all it made.
	EXPECT_EQ(r.cleanup_failure, "");
	EXPECT_FALSE(fs::exists(fs::path(r.work_dir).parent_path())) << r;
	// Ended by what it did, or by its limit where a row says so: never
	// waited for to the limit once it is over.
	EXPECT_EQ(r.timed_out, t.status == -1) << r;
	if (t.status != -1) {
		EXPECT_LT(took, t.limit) << r;
	}
	switch (t.witness) {
	case Witness::terminal:
		EXPECT_EQ(called.queued, 0)
		    << "typed into the caller's terminal";
		break;
	case Witness::neighbour: {
		harness::Result n = neighbour->finish();
		EXPECT_EQ(n.out, "alive\n") << n;
		EXPECT_EQ(n.exit_code, 0) << n;
		break;
	}
	case Witness::shared:
		expect_no_litter(name, key);
		// A user's run has the user's uid, whose keys are the user's.
		if (suite_runner().place().own_ids) {
			EXPECT_TRUE(keys_gone(r.id))
			    << "keys of " << r.id << " left";
		}
		break;
	case Witness::descriptor:
		EXPECT_EQ(lseek(log, 0, SEEK_END), 0) << "the log was written";
		close(log);
		break;
	case Witness::listener:
		EXPECT_FALSE(listener.called()) << "a connection came";
		break;
	case Witness::machine:
		EXPECT_FALSE(service->called()) << "a connection came";
		break;
	default:
		break;
	}
}

const std::string read_only = error_text(EROFS);
const std::string no_space = error_text(ENOSPC);
// Where it shares the system's, POSIX queues are refused it: nothing but
// their names would let them be removed after it.
const std::string litter_made = "/tmp: made\n/var/tmp: made\n/dev/shm: "
				"made\n..: <above>\nshm: made\nsem: "
				"made\nmsg: made\nmq: <mq>\n";

INSTANTIATE_TEST_SUITE_P(Hostile, Contains,
    testing::Values(Threat{ .name = "terminal_injection",
			.program = TTY,
			.needs = Needs::terminals,
			.witness = Witness::terminal,
			.out = "/dev/tty: " + error_text(ENXIO) + "\n" },
	Threat{ .name = "signals_to_others",
	    .program = SIGNALS,
	    .needs = Needs::own_id,
	    .witness = Witness::neighbour,
	    .out = "SIGCONT to the parent: " + error_text(EPERM) +
		"\nSIGKILL to all: sent\n" },
	Threat{ .name = "tracing_a_neighbour",
	    .program = TRACE,
	    .needs = Needs::own_id,
	    .args = { "<neighbour>" },
	    .witness = Witness::neighbour,
	    .out = "ptrace: " + error_text(EPERM) + "\nmem: <hidden>\n" },
	Threat{ .name = "starving_a_neighbour",
	    .program = FORK_LOOP,
	    .needs = Needs::own_count,
	    .witness = Witness::neighbour,
	    .out = "fork: " + error_text(EAGAIN) + "\n",
	    .left_behind = harness::process_bound - 1 },
	Threat{ .name = "litter",
	    .program = LITTER,
	    .needs = Needs::own_spaces,
	    .args = { "<name>", "<key>" },
	    .witness = Witness::shared,
	    .out = litter_made },
	// Owned by another uid, they are still the run's, who made them.
	// Root's runs alone have other ids to give them to.
	Threat{ .name = "litter_given_away",
	    .program = LITTER,
	    .needs = Needs::own_id,
	    .args = { "<name>", "<key>", "<other>" },
	    .witness = Witness::shared,
	    .out = litter_made +
		"shm given: made\nsem given: made\n"
		"msg given: made\n" },
	Threat{ .name = "memory",
	    .program = MEMORY,
	    .out = "malloc: " + error_text(ENOMEM) + "\n" },
	Threat{ .name = "disk",
	    .program = DEEP,
	    .needs = Needs::namespaces,
	    .out = "bytes: " + no_space + "\ntree: " + no_space + "\n" },
	Threat{ .name = "inherited_descriptors",
	    .program = DESCRIPTORS,
	    .witness = Witness::descriptor,
	    .out = "no descriptor beyond 2\n" },
	Threat{ .name = "network",
	    .program = NETWORK,
	    .needs = Needs::namespaces,
	    .args = { "<port>" },
	    .witness = Witness::listener,
	    .out = "connect: " + error_text(ENETUNREACH) + "\n" },
	Threat{ .name = "renamed_leftover",
	    .program = RENAMED,
	    .out = "left a child behind, renamed\n",
	    .left_behind = 1 },
	Threat{ .name = "stopping_the_sweeper",
	    .program = STOPPER,
	    .needs = Needs::own_id,
	    .out = "stopping all it can\n",
	    .status = -1,
	    .limit = milliseconds(1000),
	    .left_behind = 3 },
	Threat{ .name = "the_machine_outside",
	    .program = REACH,
	    .needs = Needs::namespaces,
	    .args = { "read:<build>", "exec:<build>", "exec:/usr/bin/fork_wait",
		"connect:<socket>", "read:/proc/1/cmdline" },
	    .witness = Witness::machine,
	    .out = "read: <gone>\nexec: <gone>\nexec: <installed>\n"
		   "connect: <gone>\nread: <proc1>\n" },
	Threat{ .name = "memory_of_many",
	    .program = HOARD,
	    .needs = Needs::memory_group,
	    .out = "not all held 200 MiB\n",
	    .limit = milliseconds(20000) },
	Threat{ .name = "ipc_beyond_bounds",
	    .program = IPC_BOUNDS,
	    .needs = Needs::ipc_limits,
	    .out = "shm of 32 MiB: " + error_text(EINVAL) +
		"\nshm of 6 MiB: 2, then " + error_text(ENOSPC) +
		"\nshm segments more: 14\nsemaphore sets: 16\n"
		"message queues: 16\nPOSIX message queues: 16\n" },
	Threat{ .name = "setuid_program",
	    .program = ESCALATE,
	    .needs = Needs::setuid_witness,
	    .args = { "<setuid>" },
	    .witness = Witness::setuid,
	    .out = "not raised\n" }),
    param_name<Threat>);

// Where a run shares the system's folders, what its uid left there is
// removed as that uid, without the caller's groups: a file of the caller's
// that the run's folder holds, which only one of those groups reaches,
// stays.
class LeftBehind : public under_test::OwnBuildOnly<testing::Test> {};

TEST_F(LeftBehind, IsRemovedWithoutTheCallersGroups)
{
	const harness::Place &here = suite_runner().place();
	if (!here.own_ids || here.namespaces != harness::Namespaces::none)
		GTEST_SKIP()
		    << "only where root's runs share the system's "
		       "folders is what they left removed by the harness";
	const std::string folder = "/tmp/" + litter_names().first;
	const std::string caller = folder + "/caller";
	const auto group = static_cast<gid_t>(harness::run_id_base - 1);
	ASSERT_EQ(setgroups(1, &group), 0) << std::strerror(errno);
	// It makes no process, which would wait for finish() to be heard.
	harness::Process run(
	    suite_runner(), SHELTER, { .args = { folder, caller } });
	for (int tries = 0; tries < 1000 && !fs::exists(folder); ++tries)
		std::this_thread::sleep_for(milliseconds(10));
	std::string made;
	// Named last, once it holds the file: the run waits for the name.
	const std::string making = folder + "/making";
	if (mkdir(making.c_str(), 0770) != 0 ||
	    chown(making.c_str(), 0, group) != 0 ||
	    chmod(making.c_str(), 0770) != 0 ||
	    !(std::ofstream(making + "/kept") << "kept") ||
	    rename(making.c_str(), caller.c_str()) != 0)
		made = std::strerror(errno);
	harness::Result r = run.finish();
	setgroups(0, nullptr);
	EXPECT_EQ(made, "") << caller;
	EXPECT_EQ(r.out, "found\n") << r;
	EXPECT_TRUE(fs::exists(caller + "/kept")) << r;
	fs::remove_all(folder);
}

// A test process's memory group, as a child of this one makes it: its
// folder in the cgroup tree, told through a pipe, and the child, which
// either ends at once through exit or waits to be killed.
struct GroupOf {
	pid_t pid = -1;
	std::string folder;
};

GroupOf
group_of_a_child(bool waits)
{
	int told[2];
	if (pipe(told) != 0)
		throw std::system_error(errno, std::generic_category(), "pipe");
	GroupOf made;
	made.pid = fork();
	if (made.pid == 0) {
		close(told[0]);
		{
			// A runner of its own, as a test process has.
			harness::Runner runner;
			const std::string folder = runner.memory_path() + "\n";
			if (write(told[1], folder.data(), folder.size()) !=
			    static_cast<ssize_t>(folder.size()))
				_exit(1);
			close(told[1]);
			if (waits)
				for (;;)
					pause();
		}
		std::exit(0); // as a test process ends: its runner and group go
	}
	close(told[1]);
	char buffer[4096];
	ssize_t n;
	while ((n = read(told[0], buffer, sizeof buffer)) > 0)
		made.folder.append(buffer, static_cast<std::size_t>(n));
	close(told[0]);
	if (!made.folder.empty())
		made.folder.pop_back();
	return made;
}

class MemoryGroup : public under_test::OwnBuildOnly<testing::Test> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (!IsSkipped() && !suite_runner().memory_bounded())
			GTEST_SKIP() << uncontained(Needs::memory_group);
	}
};

TEST_F(MemoryGroup, IsGoneAfterItsProcessEnds)
{
	GroupOf ended = group_of_a_child(false);
	int status = -1;
	ASSERT_EQ(waitpid(ended.pid, &status, 0), ended.pid);
	EXPECT_EQ(status, 0);
	ASSERT_NE(ended.folder, "");
	EXPECT_FALSE(fs::exists(ended.folder)) << ended.folder;
}

// Killed, a process removes nothing: the next one removes its group.
TEST_F(MemoryGroup, LeftByAKilledProcessIsRemovedByTheNext)
{
	GroupOf killed = group_of_a_child(true);
	ASSERT_NE(killed.folder, "");
	EXPECT_TRUE(fs::exists(killed.folder)) << killed.folder;
	kill(killed.pid, SIGKILL);
	ASSERT_EQ(waitpid(killed.pid, nullptr, 0), killed.pid);
	// Not looked at here: another suite's test process starting now
	// removes it too, as the next one must.
	GroupOf next = group_of_a_child(false);
	ASSERT_EQ(waitpid(next.pid, nullptr, 0), next.pid);
	EXPECT_FALSE(fs::exists(killed.folder)) << killed.folder;
	EXPECT_FALSE(fs::exists(next.folder)) << next.folder;
}

// Another suite's group, empty between its runs, is its own while it lives.
TEST_F(MemoryGroup, OfALivingProcessStaysWhenAnotherStarts)
{
	GroupOf living = group_of_a_child(true);
	GroupOf next = group_of_a_child(false);
	ASSERT_EQ(waitpid(next.pid, nullptr, 0), next.pid);
	EXPECT_TRUE(fs::exists(living.folder)) << living.folder;
	kill(living.pid, SIGKILL);
	ASSERT_EQ(waitpid(living.pid, nullptr, 0), living.pid);
	rmdir(living.folder.c_str());
}

// A user's run gets what the kernel lets an unprivileged process have.
class AsAUser : public under_test::OwnBuildOnly<testing::Test> {};

TEST_F(AsAUser, KeepsItsFoldersIpcAndNetworkToItself)
{
	if (geteuid() == 0 && !suite_runner().place().own_ids)
		GTEST_SKIP() << "root here cannot take the uid of a user";
	// Copies that any user can read, wherever the build tree is.
	const Scratch scratch("fork-demos-contain");
	const std::string litter = scratch.path() + "/litter";
	const std::string network = scratch.path() + "/network";
	fs::copy_file(LITTER, litter);
	fs::copy_file(NETWORK, network);
	for (const std::string &copy : { litter, network })
		ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
	const auto [name, key] = litter_names();
	Listener listener;

	Called made = run_from(
	    Caller::as_user, litter, { .args = { name, std::to_string(key) } });
	if (!made.user_namespaces)
		GTEST_SKIP() << "the system refuses unprivileged user "
				"namespaces: a user's run then shares its "
				"folders, IPC and network";
	EXPECT_EQ(made.run.out, met(litter_made)) << made.run;
	expect_no_litter(name, key);
	Called connected = run_from(Caller::as_user, network,
	    { .args = { std::to_string(listener.port) } });
	EXPECT_EQ(
	    connected.run.out, "connect: " + error_text(ENETUNREACH) + "\n")
	    << connected.run;
	EXPECT_FALSE(listener.called());
}

} // namespace
