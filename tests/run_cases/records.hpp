// The verdicts that the tests of one ctest run hand each other: each case
// is run by whichever test comes to it first, and its record is handed to
// the case's own test once, so that one process's runner serves many
// cases while ctest still runs, names and counts each case as a test.
//
// A run's records are in a folder of its own below base, named for the
// ctest process and its start time, made by this user alone (mode 0700):
// a record another user could write, or one of an earlier ctest run, is
// never read. A test whose parent is no ctest shares nothing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "descriptor.hpp"

enum class Outcome { passed, failed, skipped };

struct Record {
	Outcome outcome;
	std::string text; // the report of a failure, the reason for a skip
};

class Records;

// The folder below base of the ctest run whose process is ctest; empty
// where /proc cannot tell when that process started.
std::string run_folder(const std::string &base, pid_t ctest);

// A case held by this process, its lock taken: no other test runs it
// meanwhile.
class Hold {
public:
	Hold() = default;
	bool held() const { return lock_.open(); }
	// Whether its record is there, or its own test has had it.
	bool done() const;
	// The record another test left, taken out of the folder.
	std::optional<Record> take();
	// This test ran its own case: no other runs it again.
	void taken();
	void put(const Record &record);

private:
	friend class Records;

	// The folder below base of the ctest run whose process is ctest; empty
	// where /proc cannot tell when that process started.
	std::string run_folder(const std::string &base, pid_t ctest);
	Hold(int folder, std::string name, int lock);

	int folder_ = -1;
	std::string name_;
	harness::Descriptor lock_;
};

class Records {
public:
	explicit Records(const std::string &base);
	bool shared() const { return folder_.open(); }
	// Waits for the test that runs the case, where one does.
	Hold hold(const std::string &name) const;
	// Where no other test holds it.
	Hold try_hold(const std::string &name) const;

private:
	Hold held(const std::string &name, bool wait) const;

	harness::Descriptor folder_;
};
