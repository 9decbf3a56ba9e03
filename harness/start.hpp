// The start of a run's first process: between vfork and exec, one named
// step for each guarantee of contain.hpp, in the order that makes each
// possible. Everything a step needs is made ready before vfork (Start).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "filter.hpp"
#include "place.hpp"
#include "root.hpp"

namespace harness {

// Everything the run's first process needs between vfork and exec, made
// ready before: after it only async-signal-safe calls are made, and none
// that writes what the parent holds.
struct Start {
	const char *path;
	char *const *argv;
	char *const *envp;
	const char *top; // the run's folder, the program's copy in it
	const char *work;
	const char *root; // the folder where its root is made
	const std::vector<RootStep> *root_steps;
	bool traced; // by its parent, from its exec on
	int in;
	int out; // -1 to leave descriptor 1 closed
	int err;
	int report; // where a failed step is told, before _exit(127)
	rlim_t processes;
	rlim_t address_space;
	rlim_t file_size;
	bool sigpipe_ignored;
	bool sigchld_ignored;
	bool own_id; // as root
	Namespaces namespaces;
	bool ipc_limits;
	int proc; // where the IPC limits are written (open_own_proc)
	const char *user_map; // "inside outside count\n"
	const char *group_map;
	const Filter *filter;
	int network; // a network namespace to enter; -1 for a new one
	// The shared root's mount namespace, to copy (root.hpp); -1 to make
	// the whole root from root_steps.
	int shared_root;
	// The shared IPC namespace, its limits set, to enter; -1 for a new
	// one.
	int ipc;
	int memory; // the memory group's cgroup.procs; -1 for none
	const char *memory_path;
};

// What a failed step tells the parent through Start::report. Each pointer
// is to a string literal or to what the parent holds, so valid there too.
struct Failure {
	const char *step;             // the named step: "limits"
	const char *call = nullptr;   // "setrlimit"
	const char *object = nullptr; // "RLIMIT_NOFILE", a path
	long long value = -1;         // what the call was given, if a number
	const RootStep *root_step = nullptr; // one of the root's, in its place
	int error = 0;
};

// "limits: setrlimit(RLIMIT_NOFILE, 64)", "own_root: mount proc on ...".
std::string describe(const Failure &failure);

[[noreturn]] void start_contained(const Start &s);

} // namespace harness
