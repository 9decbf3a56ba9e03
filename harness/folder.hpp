// The caller's side of a run's folder: a copy of the program that the run
// cannot change, the place of its work folder, which is the run's own
// tmpfs, and the empty folder where its root is made.
#pragma once

#include <string>

namespace harness {

class Folder {
public:
	explicit Folder(const std::string &program);
	~Folder();
	Folder(const Folder &) = delete;
	Folder &operator=(const Folder &) = delete;

	const std::string &top() const { return top_; }
	const std::string &program() const { return program_; }
	const std::string &work() const { return work_; }
	const std::string &root() const { return root_; }
	// Why it could not be removed; empty once it is.
	std::string remove();

private:
	std::string top_;
	std::string program_;
	std::string work_;
	std::string root_;
};

} // namespace harness
