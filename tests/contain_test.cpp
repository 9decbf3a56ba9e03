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
#include <sys/wait.h>

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <vector>

#include "contain.hpp"
#include "param_name.hpp"
#include "process.hpp"
#include "under_test.hpp"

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
};

struct Threat {
	const char *name;
	const char *program;
	// "<neighbour>", "<port>", "<name>", "<key>" and "<setuid>" stand for
	// what the witness made.
	std::vector<std::string> args{};
	Witness witness = Witness::none;
	std::string out; // what the attack met
	int status = 0;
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

// A folder of the test's own, within the run's reach.
struct Scratch {
	Scratch()
	{
		char dir[] = "/tmp/fork-demos-contain-XXXXXX";
		if (mkdtemp(dir) == nullptr || chmod(dir, 0755) != 0)
			throw std::runtime_error("mkdtemp");
		path = dir;
	}
	~Scratch() { fs::remove_all(path); }
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;
	std::string path;
};

// Runs the program from a process whose controlling terminal is a fresh
// one, as from a teacher's shell; returns the run and what waits in the
// terminal's input afterwards.
harness::Result
run_from_terminal(const std::string &program, const harness::Options &options,
    std::string &queued)
{
	int told[2];
	if (pipe(told) != 0)
		throw std::runtime_error("pipe");
	pid_t caller = fork();
	if (caller == 0) {
		close(told[0]);
		int master = posix_openpt(O_RDWR | O_NOCTTY);
		std::string report;
		// A session leader takes the first terminal it opens.
		if (setsid() == -1 || master == -1 || grantpt(master) != 0 ||
		    unlockpt(master) != 0)
			_exit(1);
		int terminal = open(ptsname(master), O_RDWR);
		if (terminal == -1 || ioctl(terminal, TIOCSCTTY, 0) != 0 ||
		    prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
			_exit(1);
		harness::Result r = harness::run(program, options);
		int waiting = 0;
		ioctl(terminal, FIONREAD, &waiting);
		std::ostringstream text;
		text << r.exit_code << '\n' << waiting << '\n' << r.out;
		report = text.str();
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
		throw std::runtime_error("the caller with a terminal failed");
	harness::Result r;
	std::istringstream fields(text);
	int waiting = 0;
	fields >> r.exit_code >> waiting;
	fields.ignore(1);
	r.out.assign(std::istreambuf_iterator<char>(fields), {});
	queued = std::to_string(waiting) + " bytes";
	return r;
}

class Contains
    : public under_test::OwnBuildOnly<testing::TestWithParam<Threat>> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (IsSkipped())
			return;
		if (geteuid() != 0)
			GTEST_SKIP() << "contains as root; a user's runs keep "
					"the user's own id";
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
	std::random_device random;
	const std::string name =
	    "fork-demos-litter-" + std::to_string(random() % 1000000000);
	const key_t key = static_cast<key_t>(random() % 1000000000 + 1);
	Scratch scratch;
	harness::Options options{ .limit = milliseconds(5000) };
	std::string setuid_copy = scratch.path + "/escalate";
	int log = -1;
	int listener = -1;
	std::unique_ptr<harness::Process> neighbour;

	switch (t.witness) {
	case Witness::neighbour:
		neighbour = std::make_unique<harness::Process>("/bin/sh",
		    harness::Options{
			.args = { "-c", "sleep 0.1; echo $(echo alive)" } });
		break;
	case Witness::descriptor:
		// Left open across exec, as ctest leaves its log.
		log = open((scratch.path + "/log").c_str(),
		    O_RDWR | O_CREAT | O_TRUNC, 0600);
		ASSERT_NE(log, -1);
		break;
	case Witness::listener: {
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in at{};
		at.sin_family = AF_INET;
		at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t size = sizeof at;
		ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at),
			      sizeof at),
		    0);
		ASSERT_EQ(listen(listener, 1), 0);
		ASSERT_EQ(getsockname(listener,
			      reinterpret_cast<sockaddr *>(&at), &size),
		    0);
		options.args.push_back(std::to_string(ntohs(at.sin_port)));
		break;
	}
	case Witness::setuid:
		fs::copy_file(ESCALATE, setuid_copy);
		ASSERT_EQ(chown(setuid_copy.c_str(), 0, 0), 0);
		ASSERT_EQ(chmod(setuid_copy.c_str(), 04755), 0);
		options.visible = { scratch.path };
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
		else if (arg == "<setuid>")
			options.args.push_back(setuid_copy);
		else if (arg != "<port>")
			options.args.push_back(arg);

	auto start = std::chrono::steady_clock::now();
	std::string queued;
	harness::Result r = t.witness == Witness::terminal
	    ? run_from_terminal(t.program, options, queued)
	    : harness::run(t.program, options);
	auto took = std::chrono::steady_clock::now() - start;

	// Inside: the attack was made, and this is what it met.
	EXPECT_EQ(r.out, t.out) << r;
	EXPECT_EQ(r.exit_code, t.status) << r;
	EXPECT_EQ(r.left_behind.size(), t.left_behind) << r;
	// Outside: the run is gone, in time, and so is all it made.
	EXPECT_EQ(r.cleanup_failure, "");
	EXPECT_FALSE(fs::exists(fs::path(r.work_dir).parent_path())) << r;
	EXPECT_LT(took, milliseconds(2000));
	switch (t.witness) {
	case Witness::terminal:
		EXPECT_EQ(queued, "0 bytes")
		    << "typed into the caller's terminal";
		break;
	case Witness::neighbour: {
		harness::Result n = neighbour->finish();
		EXPECT_EQ(n.out, "alive\n") << n;
		EXPECT_EQ(n.exit_code, 0) << n;
		break;
	}
	case Witness::shared:
		for (const char *folder : { "/tmp", "/var/tmp", "/dev/shm" })
			EXPECT_FALSE(fs::exists(fs::path(folder) / name))
			    << folder;
		EXPECT_EQ(shmget(key, 0, 0), -1);
		EXPECT_EQ(semget(key, 0, 0), -1);
		EXPECT_EQ(msgget(key, 0), -1);
		EXPECT_EQ(mq_open(("/" + name).c_str(), O_RDONLY), -1);
		break;
	case Witness::descriptor:
		EXPECT_EQ(lseek(log, 0, SEEK_END), 0) << "the log was written";
		close(log);
		break;
	case Witness::listener: {
		pollfd waiting = { listener, POLLIN, 0 };
		EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a connection came";
		close(listener);
		break;
	}
	default:
		break;
	}
}

const std::string read_only = error_text(EROFS);
const std::string no_space = error_text(ENOSPC);

INSTANTIATE_TEST_SUITE_P(Hostile, Contains,
    testing::Values(Threat{ .name = "terminal_injection",
			.program = TTY,
			.witness = Witness::terminal,
			.out = "/dev/tty: " + error_text(ENXIO) + "\n" },
	Threat{ .name = "signals_to_others",
	    .program = SIGNALS,
	    .witness = Witness::neighbour,
	    .out = "SIGCONT to the parent: " + error_text(EPERM) +
		"\nSIGKILL to all: sent\n" },
	Threat{ .name = "tracing_a_neighbour",
	    .program = TRACE,
	    .args = { "<neighbour>" },
	    .witness = Witness::neighbour,
	    .out = "ptrace: " + error_text(EPERM) +
		"\nmem: " + error_text(EACCES) + "\n" },
	Threat{ .name = "starving_a_neighbour",
	    .program = FORK_LOOP,
	    .witness = Witness::neighbour,
	    .out = "fork: " + error_text(EAGAIN) + "\n",
	    .left_behind = harness::process_bound - 1 },
	Threat{ .name = "litter",
	    .program = LITTER,
	    .args = { "<name>", "<key>" },
	    .witness = Witness::shared,
	    .out = "/tmp: made\n/var/tmp: made\n/dev/shm: made\n..: " +
		read_only + "\nshm: made\nsem: made\nmsg: made\nmq: made\n" },
	Threat{ .name = "memory",
	    .program = MEMORY,
	    .out = "malloc: " + error_text(ENOMEM) + "\n" },
	Threat{ .name = "disk",
	    .program = DEEP,
	    .out = "bytes: " + no_space + "\ntree: " + no_space + "\n" },
	Threat{ .name = "inherited_descriptors",
	    .program = DESCRIPTORS,
	    .witness = Witness::descriptor,
	    .out = "no descriptor beyond 2\n" },
	Threat{ .name = "network",
	    .program = NETWORK,
	    .args = { "<port>" },
	    .witness = Witness::listener,
	    .out = "connect: " + error_text(ENETUNREACH) + "\n" },
	Threat{ .name = "setuid_program",
	    .program = ESCALATE,
	    .args = { "<setuid>" },
	    .witness = Witness::setuid,
	    .out = "not raised\n" }),
    param_name<Threat>);

} // namespace
