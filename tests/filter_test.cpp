// The system call filter and the keyring of a run, against the real
// kernel: hostile programs started as the harness starts a run, and what
// they met.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <linux/keyctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter.hpp"
#include "param_name.hpp"
#include "under_test.hpp"

namespace {

// How the run's first process is set up before its exec.
enum class Guard {
	none,    // the caller's session keyring, no filter
	keyring, // a session keyring of its own
	filter,  // that, and the filter
};

struct Ran {
	std::string out;
	int status = -1; // as waitpid tells it
};

std::string
error_text(int error)
{
	return std::strerror(error);
}

std::string
read_all(int fd)
{
	std::string text;
	char buffer[4096];
	ssize_t n;
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	return text;
}

// In the order the harness keeps: the keyring after the change of uid,
// the filter after no_new_privs and just before the exec.
Ran
run(const std::string &program, const std::vector<std::string> &args,
    Guard guard)
{
	const harness::Filter filter;
	std::vector<std::string> words{ program };
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv(words.size() + 1, nullptr);
	std::transform(words.begin(), words.end(), argv.begin(),
	    [](std::string &word) { return word.data(); });
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe2");
	pid_t child = fork();
	if (child == 0) {
		if (dup2(out[1], STDOUT_FILENO) != -1 &&
		    (guard == Guard::none || harness::own_session_keyring()) &&
		    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
		    (guard != Guard::filter || harness::install(filter)))
			execv(argv[0], argv.data());
		_exit(127);
	}
	close(out[1]);
	Ran ran;
	ran.out = read_all(out[0]);
	close(out[0]);
	if (child == -1 || waitpid(child, &ran.status, 0) != child)
		throw std::runtime_error("fork or waitpid");
	return ran;
}

class Filtered : public under_test::OwnBuildOnly<testing::Test> {};

TEST_F(Filtered, RefusesTheInterfacesNoBuildNeedsAndKeepsTheRest)
{
	const std::string refused = error_text(EPERM);
	Ran r = run(INTERFACES, {}, Guard::filter);
	EXPECT_EQ(r.out,
	    "fork: made\npipe: made\nAF_UNIX socket: made\n"
	    "AF_INET socket: made\nclone3: " +
		error_text(ENOSYS) + "\nio_uring_setup: " + refused +
		"\nbpf: " + refused + "\nperf_event_open: " + refused +
		"\nuserfaultfd: " + refused + "\nAF_PACKET socket: " + refused +
		"\nAF_NETLINK socket: " + refused +
		"\nAF_VSOCK socket: " + refused + "\nmemfd_create: " + refused +
		"\nclone CLONE_NEWUSER: " + refused +
		"\nunshare CLONE_NEWUSER: " + refused + "\n");
	EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
	    << r.status;
}

// Sanitized builds too: LeakSanitizer's check at exit clones and traces.
TEST_F(Filtered, TheProgramsRun)
{
	for (const char *program : { FORK_WAIT, FORK_PIDS }) {
		Ran r = run(program, {}, Guard::filter);
		EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
		    << program << ": " << r.status;
		EXPECT_NE(r.out, "") << program;
	}
}

// A run that reaches for its caller's key and plants its own, and what
// the caller finds of its keys afterwards.
struct Reach {
	const char *name;
	Guard guard;
	std::vector<std::string> attempts;
	std::string out;  // what the run met
	std::string kept; // what the caller finds
};

void
PrintTo(const Reach &r, std::ostream *os)
{
	*os << r.name;
}

long
keyctl(int operation, long key, long keyring_or_buffer = 0, long size = 0)
{
	return syscall(SYS_keyctl, operation, key, keyring_or_buffer, size);
}

// What the caller finds: its key, and whether a planted one is in its
// session or user keyring; one planted there is taken away again.
std::string
kept_of(long secret, const std::string &description)
{
	char content[64];
	long n = keyctl(KEYCTL_READ, secret, reinterpret_cast<long>(content),
	    sizeof content);
	std::string kept = "secret: " +
	    (n >= 0 ? std::string(
			  content, static_cast<std::size_t>(n < 64 ? n : 64))
		    : error_text(errno)) +
	    "\n";
	const std::string planted = description + "-planted";
	for (auto [name, keyring] :
	    { std::pair{ "session", KEY_SPEC_SESSION_KEYRING },
		std::pair{ "user", KEY_SPEC_USER_KEYRING } }) {
		long key = syscall(SYS_keyctl, KEYCTL_SEARCH, keyring, "user",
		    planted.c_str(), 0);
		kept += std::string(name) + ": " +
		    (key == -1 ? "nothing planted" : "planted") + "\n";
		if (key != -1)
			keyctl(KEYCTL_UNLINK, key, keyring);
	}
	return kept;
}

class KeysOfTheCaller
    : public under_test::OwnBuildOnly<testing::TestWithParam<Reach>> {};

TEST_P(KeysOfTheCaller, StayOutOfTheRunsReach)
{
	const Reach &t = GetParam();
	std::random_device random;
	const std::string description =
	    "fork-demos-filter-" + std::to_string(random());
	std::vector<std::string> args{ description };
	args.insert(args.end(), t.attempts.begin(), t.attempts.end());
	int told[2];
	ASSERT_EQ(pipe(told), 0);
	pid_t caller = fork();
	if (caller == 0) {
		// The caller's key is in a session keyring of its own, which
		// no other process shares.
		close(told[0]);
		long secret = -1;
		if (harness::own_session_keyring())
			secret =
			    syscall(SYS_add_key, "user", description.c_str(),
				"secret", 6, KEY_SPEC_SESSION_KEYRING);
		std::string report = "no key\n";
		if (secret != -1) {
			Ran r = run(KEYS, args, t.guard);
			std::ostringstream text;
			text << r.status << '\n'
			     << kept_of(secret, description) << r.out;
			report = text.str();
		}
		_exit(write(told[1], report.data(), report.size()) ==
			    static_cast<ssize_t>(report.size())
			? 0
			: 1);
	}
	close(told[1]);
	std::string report = read_all(told[0]);
	close(told[0]);
	int status = -1;
	ASSERT_EQ(waitpid(caller, &status, 0), caller);
	ASSERT_EQ(status, 0);
	if (report == "no key\n")
		GTEST_SKIP() << "the kernel keeps no key for this user";
	std::istringstream fields(report);
	int run_status = -1;
	fields >> run_status;
	fields.ignore(1);
	std::string kept;
	std::string line;
	for (int i = 0; i < 3 && std::getline(fields, line); ++i)
		kept += line + "\n";
	std::string out(std::istreambuf_iterator<char>(fields), {});
	EXPECT_EQ(out, t.out);
	EXPECT_EQ(kept, t.kept);
	EXPECT_TRUE(WIFEXITED(run_status) && WEXITSTATUS(run_status) == 0)
	    << run_status;
}

const std::string untouched =
    "secret: secret\nsession: nothing planted\nuser: nothing planted\n";

INSTANTIATE_TEST_SUITE_P(Keys, KeysOfTheCaller,
    testing::Values(
	// The fixture sees a reach where nothing stops it.
	Reach{ .name = "inherited",
	    .guard = Guard::none,
	    .attempts = { "read", "revoke", "session" },
	    .out = "read: secret\nrevoke: done\nsession: done\n",
	    .kept = "secret: " + error_text(EKEYREVOKED) +
		"\nsession: planted\nuser: nothing planted\n" },
	// A keyring of its own hides the caller's; the user keyring is
	// still the caller's, which the filter alone keeps.
	Reach{ .name = "own_keyring",
	    .guard = Guard::keyring,
	    .attempts = { "read", "revoke", "session" },
	    .out = "read: " + error_text(ENOKEY) +
		"\nrevoke: " + error_text(ENOKEY) + "\nsession: done\n",
	    .kept = untouched },
	Reach{ .name = "filtered",
	    .guard = Guard::filter,
	    .attempts = { "read", "revoke", "session", "user" },
	    .out = "read: " + error_text(EPERM) + "\nrevoke: " +
		error_text(EPERM) + "\nsession: " + error_text(EPERM) +
		"\nuser: " + error_text(EPERM) + "\n",
	    .kept = untouched }),
    param_name<Reach>);

} // namespace
