// The system call filter and the keyring of a run, against the real
// kernel: hostile programs started as the harness starts a run, and what
// they met.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <linux/keyctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"
#include "scratch.hpp"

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
    Guard guard, bool shared_ipc = false, bool traced = false)
{
	const harness::Filter filter(shared_ipc, traced);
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

// A call the run makes and what it meets: made (0) or the error.
struct Call {
	std::string attempt; // as the interfaces program names it
	int error = 0;
};

// What a filter allows and refuses, as a run meets it.
struct Allowing {
	const char *name;
	bool shared_ipc; // the run shares the system's IPC
	bool traced;     // its forks are followed
	std::vector<Call> calls;
};

void
PrintTo(const Allowing &a, std::ostream *os)
{
	*os << a.name;
}

// Every socket family but local and IP, AF_UNSPEC among them.
std::vector<Call>
other_families()
{
	std::vector<Call> calls;
	for (int family = AF_UNSPEC; family < AF_MAX; ++family)
		if (family != AF_UNIX && family != AF_INET &&
		    family != AF_INET6)
			calls.push_back(
			    { .attempt = "socket " + std::to_string(family),
				.error = EPERM });
	return calls;
}

std::vector<Call>
plus(std::vector<Call> a, const std::vector<Call> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class Allows
    : public under_test::OwnBuildOnly<testing::TestWithParam<Allowing>> {};

TEST_P(Allows, WhatItWasBuiltToAllowAndRefusesTheRest)
{
	const Allowing &a = GetParam();
	std::vector<std::string> attempts;
	std::string expected;
	for (const Call &call : a.calls) {
		attempts.push_back(call.attempt);
		expected += call.attempt + ": " +
		    (call.error == 0 ? "made" : error_text(call.error)) + "\n";
	}
	Ran r =
	    run(INTERFACES, attempts, Guard::filter, a.shared_ipc, a.traced);
	EXPECT_EQ(r.out, expected);
	EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
	    << r.status;
}

INSTANTIATE_TEST_SUITE_P(Filter, Allows,
    testing::Values(
	Allowing{ .name = "own_ipc",
	    .shared_ipc = false,
	    .traced = false,
	    .calls = plus(
		{
		    { .attempt = "fork" },
		    { .attempt = "pipe" },
		    { .attempt = "AF_UNIX socket" },
		    { .attempt = "AF_INET socket" },
		    { .attempt = "socket 10" },
		    { .attempt = "mq_open" },
		    { .attempt = "clone CLONE_UNTRACED" },
		    // The C library falls back to clone.
		    { .attempt = "clone3", .error = ENOSYS },
		    { .attempt = "io_uring_setup", .error = EPERM },
		    { .attempt = "bpf", .error = EPERM },
		    { .attempt = "perf_event_open", .error = EPERM },
		    { .attempt = "userfaultfd", .error = EPERM },
		    { .attempt = "memfd_create", .error = EPERM },
		    { .attempt = "request_key", .error = EPERM },
		    { .attempt = "clone CLONE_NEWUSER", .error = EPERM },
		    { .attempt = "unshare CLONE_NEWUSER", .error = EPERM },
		    // Not on the list: newer calls than the filter knows.
		    { .attempt = "memfd_secret", .error = EPERM },
		    { .attempt = "fsopen", .error = EPERM },
		    // Another architecture's entry, with its own numbers.
		    { .attempt = "int 0x80", .error = EPERM },
		    { .attempt = "x32", .error = EPERM },
		    { .attempt = "socket of a wide family", .error = EPERM },
		},
		other_families()) },
	// Nothing but their names would let the harness remove them.
	Allowing{ .name = "shared_ipc",
	    .shared_ipc = true,
	    .traced = false,
	    .calls = { { .attempt = "fork" },
		{ .attempt = "mq_open", .error = EPERM } } },
	// A child its tracer would not hear of could hide behind a decoy.
	Allowing{ .name = "traced",
	    .shared_ipc = false,
	    .traced = true,
	    .calls = { { .attempt = "fork" },
		{ .attempt = "clone CLONE_UNTRACED", .error = EPERM },
		{ .attempt = "clone CLONE_NEWUSER", .error = EPERM } } }),
    param_name<Allowing>);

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

// What the grader runs contained, from a source to a program that runs:
// each tool as a build of the exercise calls it.
struct Tool {
	const char *name;
	const char *path;   // the row is skipped where it is missing
	std::string script; // run by sh in a folder holding the sources
};

void
PrintTo(const Tool &t, std::ostream *os)
{
	*os << t.name;
}

class Builds : public under_test::OwnBuildOnly<testing::TestWithParam<Tool>> {};

TEST_P(Builds, ThroughTheFilter)
{
	const Tool &t = GetParam();
	if (access(t.path, X_OK) != 0)
		GTEST_SKIP() << t.path << " is not installed";
	const Scratch scratch("fork-demos-filter", 0700);
	const std::filesystem::path dir = scratch.path();
	std::ofstream(dir / "hi.c") << "#include <stdio.h>\n"
				       "int main(void) { puts(\"hi\"); }\n";
	std::ofstream(dir / "hi.cpp")
	    << "#include <iostream>\n"
	       "int main() { std::cout << \"hi\\n\"; }\n";
	std::ofstream(dir / "Makefile") << "hi: hi.c\n\t$(CC) -O2 -o hi hi.c\n";
	std::ofstream(dir / "CMakeLists.txt")
	    << "cmake_minimum_required(VERSION 3.25)\nproject(hi C)\n"
	       "add_executable(hi hi.c)\n";
	Ran r = run("/bin/sh",
	    { "-c", "cd \"$0\" && { " + t.script + "; } >/dev/null && ./hi",
		dir.string() },
	    Guard::filter);
	EXPECT_EQ(r.out, "hi\n");
	EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
	    << r.status;
}

INSTANTIATE_TEST_SUITE_P(Tools, Builds,
    testing::Values(Tool{ .name = "cc",
			.path = "/usr/bin/cc",
			.script = "cc -O2 -o hi hi.c" },
	Tool{ .name = "cxx_iostream",
	    .path = "/usr/bin/c++",
	    .script = "c++ -O2 -o hi hi.cpp" },
	Tool{ .name = "clang",
	    .path = "/usr/bin/clang",
	    .script = "clang -O2 -o hi hi.c" },
	Tool{ .name = "musl",
	    .path = "/usr/bin/musl-gcc",
	    .script = "musl-gcc -O2 -o hi hi.c" },
	Tool{ .name = "make", .path = "/usr/bin/make", .script = "make" },
	Tool{ .name = "cmake",
	    .path = "/usr/bin/cmake",
	    .script = "cmake -S . -B build && cmake --build build && "
		      "cp build/hi hi" }),
    param_name<Tool>);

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
