// A submission's folder read as untrusted input: nothing is read through a
// link that leaves it, and nothing its owner could not read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// Why a file or a folder of a submission is not graded, in words that
// name it within the submission and say nothing of what it holds.
struct Refused : std::runtime_error {
	using std::runtime_error::runtime_error;
};

class Tree {
public:
	struct Entry {
		std::string name;
		bool folder = false;
		bool executable = false;
	};

	// Read on behalf of the folder's owner. A folder given as a link is
	// followed only where the link's owner owns the folder too. Unpacked,
	// a tree is the grader's own.
	explicit Tree(const std::string &folder, bool unpacked = false);
	~Tree();
	Tree(const Tree &) = delete;
	Tree &operator=(const Tree &) = delete;

	// The files and folders of sub ("" for the top), by name; a link that
	// leaves the tree as a file, which read() refuses.
	std::vector<Entry> list(const std::string &sub) const;
	// A regular file's bytes, at most bound of them, or Refused.
	std::string read(const std::string &path, std::size_t bound) const;

private:
	int open_beneath(const std::string &path, int flags) const;
	// Whether the owner could read the file, by its mode and owners.
	bool owner_reads(const struct stat &file) const;

	int fd_ = -1;
	bool unpacked_;
	uid_t owner_ = 0;
	std::vector<gid_t> groups_; // the owner's, where it is a known user
};
