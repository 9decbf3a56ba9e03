// A descriptor with one owner, closed when the owner ends: nothing leaks
// when a step after its opening fails.
#pragma once

#include <unistd.h>

#include <utility>

namespace harness {

class Descriptor {
public:
	Descriptor() = default;
	explicit Descriptor(int fd) : fd_(fd) {}
	~Descriptor() { reset(); }
	Descriptor(Descriptor &&other) noexcept
	    : fd_(std::exchange(other.fd_, -1))
	{
	}
	Descriptor &operator=(Descriptor &&other) noexcept
	{
		if (this != &other)
			reset(std::exchange(other.fd_, -1));
		return *this;
	}
	Descriptor(const Descriptor &) = delete;
	Descriptor &operator=(const Descriptor &) = delete;

	// -1 where it holds none.
	int get() const { return fd_; }
	bool open() const { return fd_ != -1; }
	// Closes what it holds, and takes fd instead.
	void reset(int fd = -1) noexcept
	{
		if (fd_ != -1)
			close(fd_);
		fd_ = fd;
	}

private:
	int fd_ = -1;
};

} // namespace harness
