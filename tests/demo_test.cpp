// The demo script, run on a terminal against the built programs, shows
// each effect and its cause, and still runs where strace or stdbuf is not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "under_test.hpp"

namespace {

namespace fs = std::filesystem;

// Each run's heading, and what follows it up to the next.
using Sections = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string> headings = { "fork_wait", "fork_wait | cat",
	"stdbuf -oL fork_wait | cat", "strace -f fork_wait | cat", "fork_pids",
	"fork_pids | cat", "stdbuf -oL fork_pids | cat",
	"strace -f fork_pids | cat" };

bool
on_path(const char *command)
{
	return access(("/usr/bin/" + std::string(command)).c_str(), X_OK) ==
	    0 ||
	    access(("/bin/" + std::string(command)).c_str(), X_OK) == 0;
}

int
count(const std::vector<std::string> &lines, const std::string &part)
{
	return static_cast<int>(std::count_if(
	    lines.begin(), lines.end(), [&](const std::string &line) {
		    return line.find(part) != std::string::npos;
	    }));
}

// Where the first line that starts with start and holds part stands; -1 if
// none does.
long
find(const std::vector<std::string> &lines, const std::string &start,
    const std::string &part)
{
	auto at = std::find_if(
	    lines.begin(), lines.end(), [&](const std::string &line) {
		    return line.rfind(start, 0) == 0 &&
			line.find(part) != std::string::npos;
	    });
	return at == lines.end() ? -1 : at - lines.begin();
}

class Demo : public under_test::OwnBuildOnly<testing::Test> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (IsSkipped())
			return;
		// The demo's copy and the programs', in a folder whose name
		// holds spaces, within the unprivileged user's reach.
		char dir[] = "/tmp/fork demos demo-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		dir_ = dir;
		ASSERT_EQ(chmod(dir, 0755), 0);
		for (const char *file : { DEMO, FORK_WAIT, FORK_PIDS })
			fs::copy_file(file, copy_of(file));
#ifdef SANITIZED
		// Under strace a sanitized program hangs in its leak check, and
		// stdbuf preloads its library ahead of the sanitizer's runtime.
		const char *asan = std::getenv("ASAN_OPTIONS");
		setenv("ASAN_OPTIONS",
		    (std::string(asan == nullptr ? "" : asan) +
			":detect_leaks=0:verify_asan_link_order=0")
			.c_str(),
		    1);
#endif
	}

	void TearDown() override
	{
		if (!dir_.empty())
			fs::remove_all(dir_);
	}

	// The demo with these commands only on its PATH, or all of them.
	Sections run(const std::vector<std::string> &commands = {})
	{
		std::vector<std::string> args;
		if (!commands.empty()) {
			fs::path bin = dir_ / "bin";
			fs::create_directory(bin);
			for (const std::string &command : commands)
				fs::create_symlink(
				    fs::path("/usr/bin") / command,
				    bin / command);
			args = { "PATH=" + bin.string(), "sh" };
		} else
			args = { "sh" };
		args.insert(args.end(),
		    { copy_of(DEMO), copy_of(FORK_WAIT), copy_of(FORK_PIDS) });
		result_ = harness::run("/usr/bin/env",
		    { .output = harness::Output::terminal,
			.args = args,
			.visible = { dir_ } });

		Sections sections;
		std::vector<std::string> *section = nullptr;
		std::istringstream text(result_.out);
		for (std::string line; std::getline(text, line);) {
			if (line.rfind("== ", 0) == 0) {
				order_.push_back(line.substr(3));
				section = &sections[line.substr(3)];
			} else if (section != nullptr && !line.empty())
				section->push_back(line);
		}
		return sections;
	}

	std::string copy_of(const char *file) const
	{
		return dir_ / fs::path(file).filename();
	}

	fs::path dir_;
	harness::Result result_;
	std::vector<std::string> order_;
};

TEST_F(Demo, ShowsEveryRunWithItsReading)
{
	Sections sections = run();
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.err, "") << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const auto &[heading, lines] : sections)
		EXPECT_EQ(count(lines, "-> "), 1) << heading << "\n" << result_;
}

// Only the buffering mode differs between a pipe run and its stdbuf run.
TEST_F(Demo, LineBufferingUndoesTheEffects)
{
	if (!on_path("stdbuf"))
		GTEST_SKIP() << "stdbuf is not installed";
	Sections sections = run();
	EXPECT_EQ(count(sections["fork_wait"], "[figlio]"), 1) << result_;
	EXPECT_EQ(count(sections["fork_wait | cat"], "[figlio]"), 0) << result_;
	EXPECT_EQ(count(sections["stdbuf -oL fork_wait | cat"], "[figlio]"), 1)
	    << result_;
	EXPECT_EQ(count(sections["fork_pids | cat"], "all'inizio"), 2)
	    << result_;
	EXPECT_EQ(
	    count(sections["stdbuf -oL fork_pids | cat"], "all'inizio"), 1)
	    << result_;
}

TEST_F(Demo, TracesWhichProcessWritesWhat)
{
	if (!on_path("strace"))
		GTEST_SKIP() << "strace is not installed";
	Sections sections = run();
	const std::vector<std::string> &wait =
	    sections["strace -f fork_wait | cat"];
	EXPECT_GE(find(wait, "child ", "exit_group(25)"), 0) << result_;
	EXPECT_EQ(find(wait, "child ", "write("), -1) << result_;
	long waited = find(wait, "parent ", "wait4(");
	long reported = find(wait, "parent ", R"(write(1, "[genitore])");
	EXPECT_GE(waited, 0) << result_;
	EXPECT_GT(reported, waited) << result_;

	const std::vector<std::string> &pids =
	    sections["strace -f fork_pids | cat"];
	long child = find(pids, "child ", R"(write(1, "all'inizio)");
	long parent = find(pids, "parent ", R"(write(1, "all'inizio)");
	EXPECT_GE(child, 0) << result_;
	EXPECT_GT(parent, child) << result_;
}

TEST_F(Demo, SkipsWhatIsNotInstalled)
{
	Sections sections = run({ "sh", "cat", "awk", "mktemp", "rm" });
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const char *run :
	    { "stdbuf -oL fork_wait | cat", "strace -f fork_pids | cat" }) {
		ASSERT_EQ(sections[run].size(), 2U) << result_;
		EXPECT_EQ(sections[run][0].rfind("-> skipped: ", 0), 0)
		    << result_;
	}
	EXPECT_EQ(count(sections["fork_pids | cat"], "all'inizio"), 2)
	    << result_;
}

} // namespace
