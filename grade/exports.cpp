/*
 * Writes the reports whose paths are set in Exports, one after another, by handing a formatting
 * callback to a helper that opens, fills and flushes the file. Failures go to standard error and
 * are gathered into a single result, so one bad path does not stop the reports that follow. The
 * Moodle worksheet differs in that it is read and filled in memory before its output is opened.
 */
#include "exports.hpp"

#include <err.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <system_error>

#include "text.hpp"

namespace {

// path written whole by write, or said on standard error, in the
// system's words, and false.
bool
written(
    const std::string &path, const std::function<void(std::ostream &)> &write)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	if (out)
		write(out);
	// Flushed here because a full disk may show only when the buffer is written out, and the
	// destructor would drop that error.
	if (!out || !out.flush()) {
		warn("%s", escaped(path).c_str());
		return false;
	}
	return true;
}

bool
one_submission(const char *option, const std::vector<Submission> &class_)
{
	if (class_.size() == 1)
		return true;
	warnx("%s: a report of one submission, not of %zu", option,
	    class_.size());
	return false;
}

bool
write_worksheet(
    const Exports &e, const std::vector<Submission> &class_, const Reporting &r)
{
	std::ifstream in(e.worksheet_in, std::ios::binary);
	std::ostringstream text;
	if (!in || !(text << in.rdbuf())) {
		warn("%s", escaped(e.worksheet_in).c_str());
		return false;
	}
	// A participant missing from the worksheet is only warned about; the result stays true.
	std::vector<std::string> missing;
	std::string filled;
	try {
		filled = filled_worksheet(text.str(), class_, r, missing);
	} catch (const std::exception &error) {
		warnx("%s: %s", escaped(e.worksheet_in).c_str(), error.what());
		return false;
	}
	for (const std::string &name : missing)
		warnx("%s: not in %s", escaped(name).c_str(),
		    escaped(e.worksheet_in).c_str());
	return written(
	    e.worksheet_out, [&](std::ostream &out) { out << filled; });
}

} // namespace

bool
write_exports(
    const Exports &e, const std::vector<Submission> &class_, const Reporting &r)
{
	bool ok = true;
	// The write stands left of "&& ok": the other way round, an earlier failure would skip it.
	if (!e.csv.empty())
		ok = written(e.csv,
			 [&](std::ostream &out) {
				 write_csv(out, class_, r);
			 }) &&
		    ok;
	if (!e.totals.empty())
		ok = written(e.totals,
			 [&](std::ostream &out) {
				 write_totals(out, class_, r);
			 }) &&
		    ok;
	// The count is checked first, so front() is never reached on an empty class.
	if (!e.gradescope.empty())
		ok = one_submission("--gradescope", class_) &&
		    written(e.gradescope,
			[&](std::ostream &out) {
				write_gradescope(out, class_.front(), r);
			}) &&
		    ok;
	if (!e.classroom.empty())
		ok = one_submission("--classroom", class_) &&
		    written(e.classroom,
			[&](std::ostream &out) {
				write_classroom(out, class_.front(), r);
			}) &&
		    ok;
	if (!e.worksheet_in.empty())
		ok = write_worksheet(e, class_, r) && ok;
	if (!e.junit.empty()) {
		std::error_code error;
		std::filesystem::create_directories(e.junit, error);
		if (error) {
			warnx("%s: %s", escaped(e.junit).c_str(),
			    error.message().c_str());
			return false;
		}
		// Each student's file on its own: one that cannot be
		// written keeps no other from being written.
		for (const Submission &s : class_)
			ok = written(
				 e.junit + "/" + file_name_of(s.name) + ".xml",
				 [&](std::ostream &out) {
					 write_junit(out, s, r);
				 }) &&
			    ok;
	}
	return ok;
}
