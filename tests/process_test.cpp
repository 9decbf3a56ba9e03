// The harness's own safety nets, shown on small programs that misbehave.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "contain.hpp"
#include "param_name.hpp"
#include "place.hpp"
#include "process.hpp"
#include "under_test.hpp"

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
	static harness::Result shell(const char *script,
	    Output output = Output::pipe,
	    milliseconds limit = milliseconds(300))
	{
		return harness::run("/bin/sh",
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
	harness::Result r = shell("exec sleep 60");
	EXPECT_TRUE(r.timed_out) << r;
	EXPECT_EQ(r.signal, SIGKILL) << r;
	expect_all_ended(r);
}

// Killed at the time limit, a child is told as it was: still running.
TEST_F(Harness, TellsWhatItLeftAsItWasAtTheLimit)
{
	harness::Result r = shell("sleep 60 & wait");
	EXPECT_TRUE(r.timed_out) << r;
	ASSERT_EQ(r.left_behind.size(), 1U) << r;
	EXPECT_EQ(r.left_behind.front().what, "\"sleep\", still running") << r;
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
	EXPECT_EQ(shell("[ -t 1 ] && echo a", Output::terminal).out, "a\n");
	harness::Result r = shell("echo a || exit 5", Output::closed);
	EXPECT_EQ(r.exit_code, 5) << r;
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
	harness::Result r = harness::run(DETACH);
	EXPECT_EQ(r.exit_code, 0) << r;
	// The child that detached, unreaped, and its grandchild, running.
	EXPECT_EQ(r.left_behind.size(), 2U) << r;
	expect_all_ended(r);
}

struct Flood {
	const char *name;
	Output output; // cppcheck-suppress unusedStructMember
};

void
PrintTo(const Flood &f, std::ostream *os)
{
	*os << f.name;
}

class Floods : public Harness, public testing::WithParamInterface<Flood> {};

TEST_P(Floods, AreCutOffAtTheBound)
{
	auto start = std::chrono::steady_clock::now();
	harness::Result r = harness::run(FLOOD,
	    { .output = GetParam().output, .limit = milliseconds(5000) });
	EXPECT_TRUE(r.flooded) << harness::describe_end(r);
	EXPECT_EQ(r.out.size(), harness::output_bound);
	EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(4000));
	expect_all_ended(r);
	// A report quotes only the ends of what it kept.
	std::ostringstream report;
	report << r;
	EXPECT_LT(report.str().size(), std::size_t{ 8 } << 10);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Floods,
    testing::Values(Flood{ "pipe", Output::pipe },
	Flood{ "file", Output::file }, Flood{ "terminal", Output::terminal }),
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
	// The caller's supplementary groups are not the run's.
	const gid_t groups[] = { 4, 24 };
	ASSERT_EQ(setgroups(2, groups), 0);
	harness::Result r = shell("id -u; id -g; id -G");
	setgroups(0, nullptr);
	const std::string id = std::to_string(harness::run_id(r.pid));
	EXPECT_EQ(r.out, id + "\n" + id + "\n" + id + "\n") << r;
}

TEST_F(Harness, LeavesNoCore)
{
	harness::Result r = shell("ulimit -c; kill -ABRT $$");
	EXPECT_EQ(r.out, "0\n") << r;
	EXPECT_EQ(r.signal, SIGABRT) << r;
}

// What is mounted within a folder that a run sees is read-only to it too.
TEST_F(AsRoot, SeesSubmountsReadOnly)
{
	char dir[] = "/tmp/fork-demos-submount-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string inner = std::string(dir) + "/inner";
	ASSERT_EQ(mkdir(inner.c_str(), 0777), 0);
	if (mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k,mode=0777") !=
	    0) {
		std::filesystem::remove_all(dir);
		GTEST_SKIP() << "mounting takes CAP_SYS_ADMIN";
	}
	harness::Result r = harness::run(ESCAPE,
	    { .args = { inner + "/a", inner + "/b", "inside" },
		.visible = { dir } });
	umount2(inner.c_str(), MNT_DETACH);
	std::filesystem::remove_all(dir);
	EXPECT_EQ(r.out,
	    inner + "/a refused\n" + inner + "/b refused\ninside written\n")
	    << r;
}

// Its forks traced, the harness knows every child of a program, though
// each is gone, however many come; or knows that it does not.
class Children : public Harness {
protected:
	void SetUp() override
	{
		Harness::SetUp();
		if (!IsSkipped() && !harness::place().children_known)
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
	harness::Result r = shell("i=0; while [ $i -lt 300 ]; do "
				  "true & echo $!; i=$((i+1)); wait; done",
	    Output::pipe, milliseconds(5000));
	ASSERT_TRUE(r.children.has_value()) << r;
	EXPECT_EQ(r.children->size(), 300U) << r;
	EXPECT_EQ(*r.children, pids_in(r.out)) << r;
	EXPECT_EQ(r.exit_code, 0) << r;
}

TEST_F(Children, AreUnknownWhereItStoppedBeforeItsFirstFork)
{
	harness::Result r = shell("kill -STOP $$; true & wait");
	EXPECT_FALSE(r.children.has_value()) << r;
	EXPECT_TRUE(r.timed_out) << r;
	expect_all_ended(r);
}

TEST_F(AsRoot, CannotWriteOutsideItsFolder)
{
	char dir[] = "/tmp/fork-demos-outside-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	ASSERT_EQ(chmod(dir, 0755), 0);
	const std::string mine = std::string(dir) + "/mine";
	const std::string beside = std::string(dir) + "/beside";
	std::ofstream(mine) << "root's";
	ASSERT_EQ(chmod(mine.c_str(), 0644), 0);

	harness::Result r = harness::run(
	    ESCAPE, { .args = { mine, beside, "inside" }, .visible = { dir } });
	EXPECT_EQ(
	    r.out, mine + " refused\n" + beside + " refused\ninside written\n");
	std::ifstream kept(mine);
	std::string text;
	EXPECT_TRUE(std::getline(kept, text) && text == "root's");
	EXPECT_FALSE(std::filesystem::exists(beside));
	std::filesystem::remove_all(dir);
	expect_all_ended(r);
}

} // namespace
