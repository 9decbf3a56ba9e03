/*
 * Finds in a handed-in folder what there is to grade of fork_wait and fork_pids, and packs the
 * bytes needed to build or run it; nothing is compiled here. submission_in opens the tree,
 * places_in says which folders to search, and program_in picks a source, a built program or a
 * build file, in that order within a place. A source goes to with_beside and a build file to
 * with_folder, which both fill an Archive, while a built program is checked by foreign. Trouble
 * travels as Refused and ends as failure text, on one program or on the whole submission.
 */
#include "submission.hpp"

#include <sys/utsname.h>

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "cases.hpp"
#include "tree.hpp"

namespace {

// A student's source, header or built program; a class's programs are
// some KiB, a static one some hundreds.
constexpr std::size_t file_bound = std::size_t{ 16 } << 20;
// What a build's files may come to in all.
constexpr std::size_t build_bound = std::size_t{ 32 } << 20;

std::string
lower(std::string text)
{
	// The parameter is an unsigned char because tolower is undefined for negative values other
	// than EOF, which bytes above 127 would be where char is signed.
	std::transform(text.begin(), text.end(), text.begin(),
	    [](unsigned char c) { return std::tolower(c); });
	return text;
}

std::string
joined(const std::string &sub, const std::string &name)
{
	return sub.empty() ? name : sub + "/" + name;
}

std::string
extension(const std::string &name)
{
	// The dot is kept, and a name that starts with its only dot is all extension: "a.tar.gz" gives
	// ".gz" and ".c" gives ".c".
	std::size_t dot = name.rfind('.');
	return dot == std::string::npos ? "" : name.substr(dot);
}

// The compiler for a source, by its extension; empty for none.
std::string
compiler_for(const std::string &name)
{
	// Case is ignored but for ".C", which compilers by custom take as C++: it lowers to ".c", so
	// it has to be ruled out here and tested as it stands below.
	std::string e = extension(name);
	if (lower(e) == ".c" && e != ".C")
		return "cc";
	if (e == ".C" || lower(e) == ".cpp" || lower(e) == ".cc" ||
	    lower(e) == ".cxx" || lower(e) == ".c++")
		return "c++";
	return "";
}

bool
is_header(const std::string &name)
{
	static const std::set<std::string> headers = { ".h", ".hh", ".hpp",
		".hxx", ".h++", ".inc" };
	return headers.contains(lower(extension(name)));
}

// The ELF machine that the grader is built for, and so the one that runs
// a student's program.
unsigned
own_machine()
{
	struct utsname system {};
	uname(&system);
	static const std::map<std::string, unsigned> machines = {
		{ "x86_64", EM_X86_64 },
		{ "aarch64", EM_AARCH64 },
		{ "riscv64", EM_RISCV },
		{ "ppc64le", EM_PPC64 },
		{ "s390x", EM_S390 },
		{ "loongarch64", EM_LOONGARCH },
	};
	// EM_NONE stands for a machine not in the table, and makes foreign leave out its comparison of
	// machines.
	auto found = machines.find(system.machine);
	return found == machines.end() ? EM_NONE : found->second;
}

// What a built program is, where it is not one that this system runs.
std::string
foreign(const std::string &bytes)
{
	// Reads past the end give 0, so a short or empty file needs no length checks below. The cast
	// keeps a high byte from being sign-extended, which would spoil the shifts.
	auto at = [&bytes](std::size_t i) {
		return i < bytes.size() ? static_cast<unsigned char>(bytes[i])
					: 0U;
	};
	const unsigned magic = at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3);
	switch (magic) {
	case 0xfeedface:
	case 0xfeedfacf:
	case 0xcefaedfe:
	case 0xcffaedfe:
	case 0xcafebabe: // universal
		return "a Mach-O program, for macOS";
	default:
		break;
	}
	if (at(0) == 'M' && at(1) == 'Z')
		return "a Windows program";
	// A script is let through by its "#!" alone; which interpreter it names is not looked at.
	if (bytes.compare(0, 4, ELFMAG) != 0)
		return bytes.compare(0, 2, "#!") == 0 ? "" : "not a program";
	static const std::pair<unsigned, const char *> machines[] = {
		{ EM_386, "i386" },
		{ EM_X86_64, "x86-64" },
		{ EM_AARCH64, "aarch64" },
		{ EM_ARM, "arm" },
		{ EM_RISCV, "riscv" },
		{ EM_PPC64, "ppc64" },
		{ EM_PPC, "ppc" },
		{ EM_S390, "s390x" },
		{ EM_MIPS, "mips" },
		{ EM_LOONGARCH, "loongarch" },
		{ EM_SPARCV9, "sparc64" },
	};
	// The machine is a two-byte field at offset 18, in the byte order that the file itself
	// declares. For x86-64, number 62, a little-endian file holds 3e 00 there; read the other way
	// round it would be 15872.
	const bool little = at(EI_DATA) == ELFDATA2LSB;
	const unsigned machine =
	    little ? at(18) | at(19) << 8 : at(18) << 8 | at(19);
	// The word size is compared even where the grader's machine is unknown, so a 32-bit program is
	// turned away by a 64-bit grader in either case.
	const bool wide = at(EI_CLASS) == ELFCLASS64;
	const unsigned own = own_machine();
	// Where the grader's machine is not known, the kernel says.
	if ((own == EM_NONE || machine == own) && wide == (sizeof(void *) == 8))
		return "";
	std::string name = "machine " + std::to_string(machine);
	for (const auto &[number, called] : machines)
		if (number == machine)
			name = called;
	return "built for " + name;
}

// The files as a tar archive that the compiler's run unpacks, written by
// libarchive.
class Archive {
public:
	Archive() : a_(archive_write_new(), archive_write_free)
	{
		archive_write_set_format_pax_restricted(a_.get());
		// A last block of one byte's granularity keeps libarchive from padding the archive out to
		// a full block.
		archive_write_set_bytes_in_last_block(a_.get(), 1);
		archive_write_open(a_.get(), &bytes_, nullptr, append, nullptr);
	}
	// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a tar's own
	void add(const std::string &name, const std::string &bytes, bool exec)
	{
		std::unique_ptr<archive_entry, void (*)(archive_entry *)> e(
		    archive_entry_new(), archive_entry_free);
		archive_entry_set_pathname(e.get(), name.c_str());
		archive_entry_set_filetype(e.get(), AE_IFREG);
		archive_entry_set_perm(e.get(), exec ? 0700 : 0600);
		// The size stands in the tar header, ahead of the data, so it must be set before the
		// header is written.
		archive_entry_set_size(
		    e.get(), static_cast<la_int64_t>(bytes.size()));
		archive_write_header(a_.get(), e.get());
		archive_write_data(a_.get(), bytes.data(), bytes.size());
	}
	std::string done()
	{
		// Closing writes the end of the archive and flushes what is still buffered, so bytes_ is
		// complete only after it. Call done once, after the last add.
		archive_write_close(a_.get());
		return bytes_;
	}

private:
	static la_ssize_t append(
	    archive * /*writer*/, void *to, const void *buffer, size_t size)
	{
		static_cast<std::string *>(to)->append(
		    static_cast<const char *>(buffer), size);
		// The full size tells libarchive that everything was taken.
		return static_cast<la_ssize_t>(size);
	}
	// Declared before a_ so that it is destroyed after it: freeing a writer that was not closed
	// may still call append. The writer holds this string's address, so an Archive must stay where
	// it was constructed.
	std::string bytes_;
	std::unique_ptr<archive, int (*)(archive *)> a_;
};

// The top, then the folder one down where the code may be: src/, or the
// one folder there is.
std::vector<std::string>
places_in(const Tree &tree)
{
	std::vector<std::string> places = { "" };
	std::vector<std::string> folders;
	// Hidden folders do not count, so a submission with .git and hw1 still has hw1 as its one
	// folder. With several folders and no src among them, the top alone is searched.
	for (const Tree::Entry &e : tree.list(""))
		if (e.folder && e.name.front() != '.')
			folders.push_back(e.name);
	auto src = std::find_if(folders.begin(), folders.end(),
	    [](const std::string &f) { return lower(f) == "src"; });
	if (src != folders.end())
		places.push_back(*src);
	else if (folders.size() == 1)
		places.push_back(folders.front());
	return places;
}

// The headers a source includes by name: "common.h".
std::set<std::string>
included(const std::string &text)
{
	// Lines are matched, not preprocessed, so an include under a false #if counts too. Names with
	// a slash and those in angle brackets do not match, which keeps the search to files in the
	// same folder.
	static const std::regex include(
	    R"re(^[ \t]*#[ \t]*include[ \t]*"([^"/]+)")re",
	    std::regex::multiline);
	std::set<std::string> names;
	for (std::sregex_iterator i(text.begin(), text.end(), include), end;
	     i != end; ++i)
		names.insert((*i)[1]);
	return names;
}

// The source with the headers beside it and the sources that those
// headers name ("common.h", "common.c"), as the compiler's files.
void
with_beside(Program &p, const Tree &tree, const std::string &place)
{
	std::map<std::string, std::string> texts; // name: bytes
	std::size_t size = 0;
	for (const Tree::Entry &e : tree.list(place))
		if (!e.folder &&
		    (is_header(e.name) || !compiler_for(e.name).empty()))
			try {
				std::string text = tree.read(
				    joined(place, e.name), file_bound);
				size += text.size();
				if (size > build_bound)
					break;
				texts[e.name] = std::move(text);
			} catch (const Refused &) {
				// Not the program's source: it fails only
				// where the compiler needs it.
			}
	const std::string main = std::filesystem::path(p.found).filename();
	p.sources = { main };
	std::set<std::string> seen = { main };
	// sources grows while it is walked, hence the index. If fork_wait.c includes "common.h",
	// common.c is added and its own includes are read in turn; those of the header are not. seen
	// lets each source in once, which also ends the walk where two sources name each other's
	// headers.
	for (std::size_t i = 0; i < p.sources.size(); ++i) {
		auto text = texts.find(p.sources[i]);
		if (text == texts.end())
			continue;
		for (const std::string &header : included(text->second)) {
			std::string stem =
			    std::filesystem::path(header).stem().string();
			for (const auto &[name, bytes] : texts)
				if (std::filesystem::path(name).stem() ==
					stem &&
				    !compiler_for(name).empty() &&
				    seen.insert(name).second)
					p.sources.push_back(name);
		}
	}
	Archive files;
	// Every text gathered goes in, not just the sources to compile, since a header may include
	// another that no source names.
	for (const auto &[name, bytes] : texts)
		files.add(name, bytes, false);
	p.files = files.done();
}

// A build file's whole folder, for make or cmake to build from.
void
with_folder(Program &p, const Tree &tree, const std::string &place)
{
	Archive files;
	std::size_t size = 0;
	std::vector<std::string> folders = { place };
	// folders is a list of work that grows as subfolders turn up, so the tree is taken level by
	// level without recursion. A failure leaves the inner loop by break and the outer one by its
	// condition.
	for (std::size_t i = 0; i < folders.size() && p.failure.empty(); ++i)
		for (const Tree::Entry &e : tree.list(folders[i])) {
			std::string path = joined(folders[i], e.name);
			if (e.folder) {
				if (e.name != ".git")
					folders.push_back(path);
				continue;
			}
			std::string bytes;
			try {
				bytes = tree.read(path, file_bound);
			} catch (const Refused &r) {
				p.failure = r.what();
				break;
			}
			// The size is added before the test, so the file that passes the bound is not packed.
			if ((size += bytes.size()) > build_bound) {
				p.failure = joined(place, "") + ": more than " +
				    std::to_string(build_bound >> 20) +
				    " MiB to build from";
				break;
			}
			// Names are made relative to the build file's folder, so that it lies at the archive's
			// top: with place "src", "src/lib/a.c" loses four characters and becomes "lib/a.c".
			files.add(
			    path.substr(place.empty() ? 0 : place.size() + 1),
			    bytes, e.executable);
		}
	p.files = files.done();
}

bool
matches(const std::string &glob, const std::string &path)
{
	// Without FNM_PATHNAME a star also matches slashes, so "*wait.c" fits "src/my_wait.c" as a
	// whole. The second try, on the last part alone, lets a plain "wait.c" fit "src/Wait.c".
	return fnmatch(glob.c_str(), path.c_str(), FNM_CASEFOLD) == 0 ||
	    fnmatch(glob.c_str(),
		std::filesystem::path(path).filename().c_str(),
		FNM_CASEFOLD) == 0;
}

// A program and the cases it is graded by.
Program
program_of(const char *name, const std::vector<Case> &cases, bool classic)
{
	Program p{ .name = name };
	// The program keeps pointers into cases, so that vector must outlive it and not be resized.
	for (const Case &c : cases)
		if (!classic || c.robust == nullptr)
			p.cases.push_back(&c);
	return p;
}

Program
program_in(const Tree &tree, const std::vector<std::string> &places,
    const char *name, const std::vector<Case> &cases, bool classic,
    const Globs &globs)
{
	Program p = program_of(name, cases, classic);
	// An empty range means that no glob was given for this program. Where there is one, globs
	// replace the usual names below and do not add to them. The usual names are compared with
	// lowered ones, so name itself must be in lower case.
	auto named = globs.equal_range(name);
	// The first place that holds one; in it a source before a build.
	std::vector<std::string> sources;
	std::string built;
	std::string build;
	for (const std::string &place : places) {
		for (const Tree::Entry &e : tree.list(place)) {
			if (e.folder)
				continue;
			std::string path = joined(place, e.name);
			std::string low = lower(e.name);
			bool ours = named.first == named.second
			    ? low == std::string(name) ||
				(lower(std::filesystem::path(e.name).stem()) ==
					name &&
				    !compiler_for(e.name).empty())
			    : std::any_of(named.first, named.second,
				  [&path](const auto &glob) {
					  return matches(glob.second, path);
				  });
			// All sources are kept, so that a second one can be reported, while of built programs
			// the first is taken.
			if (ours && !compiler_for(e.name).empty())
				sources.push_back(path);
			else if (ours)
				built = built.empty() ? path : built;
			else if (build.empty() &&
			    (low == "makefile" || e.name == "CMakeLists.txt"))
				build = path;
		}
		if (!sources.empty() || !built.empty())
			break;
	}
	// A Refused caught here fails this program alone and leaves the other to be graded; one thrown
	// while the places were listed above goes on to submission_in and fails both.
	try {
		if (sources.size() > 1) {
			p.failure = "more than one source of " +
			    std::string(name) + ": " + sources[0] + ", " +
			    sources[1];
		} else if (sources.size() == 1) {
			p.found = sources.front();
			p.compiler = compiler_for(p.found);
			with_beside(p, tree,
			    std::filesystem::path(p.found).parent_path());
			// Read on its own, so that its refusal is its own.
			tree.read(p.found, file_bound);
		} else if (!built.empty()) {
			// Here files holds the program's own bytes, not an archive as in the other two cases.
			p.found = built;
			p.files = tree.read(built, file_bound);
			std::string what = foreign(p.files);
			if (!what.empty())
				p.failure = built + ": " + what;
		} else if (!build.empty()) {
			p.found = build;
			p.compiler =
			    lower(build).find("makefile") != std::string::npos
			    ? "make"
			    : "cmake";
			with_folder(p, tree,
			    std::filesystem::path(build).parent_path());
		} else
			p.failure = std::string("no ") + name + ", " + name +
			    ".c or " + name +
			    ".cpp in the submission, nor a Makefile";
	} catch (const Refused &r) {
		p.failure = r.what();
		// An archive may already have been stored when the source's own read is refused, so it is
		// dropped.
		p.files.clear();
	}
	return p;
}

} // namespace

// Files are read from folder, but what a person reads is named after shown. A failure of any kind
// still gives a Submission with both programs and their cases, so callers need no special path for
// it.
Submission
submission_in(const Handed &handed, bool classic, const Globs &globs)
{
	const std::string &folder = handed.folder;
	const std::string &shown = handed.shown;
	Submission s;
	// "a/b/" and "a/b/." name b alike.
	std::filesystem::path path =
	    std::filesystem::path(folder).lexically_normal();
	if (!path.has_filename())
		path = path.parent_path();
	s.folder_name =
	    std::filesystem::path(shown).lexically_normal().filename();
	if (s.folder_name.empty())
		s.folder_name = std::filesystem::path(shown)
				    .lexically_normal()
				    .parent_path()
				    .filename();
	if (s.folder_name.empty() || s.folder_name == "." ||
	    s.folder_name == "..")
		s.folder_name = std::filesystem::absolute(path)
				    .lexically_normal()
				    .filename()
				    .string();
	s.folder_name = stem_of(s.folder_name);
	s.name = s.student = s.folder_name;
	s.folder = shown;
	try {
		// A failure from before this point is thrown so that it takes the same way out as a tree
		// that cannot be read.
		if (!handed.failure.empty())
			throw Refused(shown + ": " + handed.failure);
		Tree tree(folder, handed.unpacked);
		const std::vector<std::string> places = places_in(tree);
		s.programs = { program_in(tree, places, "fork_wait",
				   fork_wait_cases(), classic, globs),
			program_in(tree, places, "fork_pids", fork_pids_cases(),
			    classic, globs) };
		// Two programs that both came to nothing are told as one failure of the submission. An
		// empty found is not enough to tell this, since two rival sources also leave it empty; the
		// "no " that starts program_in's last message sets the cases apart. If only one is
		// missing, it keeps its own failure and the other is graded.
		if (s.programs[0].found.empty() &&
		    s.programs[1].found.empty() &&
		    s.programs[0].failure.rfind("no ", 0) == 0 &&
		    s.programs[1].failure.rfind("no ", 0) == 0)
			s.failure = shown +
			    ": neither fork_wait nor fork_pids, built or as "
			    "source";
	} catch (const Refused &r) {
		// Said of the folder as the teacher names it.
		s.failure = r.what();
		// With folder "/tmp/x/1" and shown "hw.zip", "/tmp/x/1: too big" becomes "hw.zip: too
		// big". A message that starts otherwise is kept as it is.
		if (!folder.empty() && s.failure.rfind(folder, 0) == 0)
			s.failure = shown + s.failure.substr(folder.size());
		// The programs are made again with their cases but nothing found, so that those cases are
		// still there to be counted.
		s.programs = { program_of(
				   "fork_wait", fork_wait_cases(), classic),
			program_of("fork_pids", fork_pids_cases(), classic) };
	}
	// The failure is copied to each program, replacing its own, so code that looks at programs
	// alone sees it too.
	if (!s.failure.empty())
		for (Program &p : s.programs)
			p.failure = s.failure;
	return s;
}
