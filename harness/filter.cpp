#include "filter.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>

namespace harness {
namespace {

struct Release {
	void operator()(scmp_filter_ctx context) const
	{
		seccomp_release(context);
	}
};
using Context = std::unique_ptr<void, Release>;

struct Descriptor {
	explicit Descriptor(int fd) : fd(fd) {}
	~Descriptor()
	{
		if (fd != -1)
			close(fd);
	}
	Descriptor(const Descriptor &) = delete;
	Descriptor &operator=(const Descriptor &) = delete;
	int fd;
};

void
check(int result, const char *what)
{
	// libseccomp returns a negated errno.
	if (result < 0)
		throw std::system_error(-result, std::generic_category(), what);
}

// Refused whatever their arguments.
const int refused_calls[] = {
	SCMP_SYS(add_key),
	SCMP_SYS(request_key),
	SCMP_SYS(keyctl),
	SCMP_SYS(io_uring_setup),
	SCMP_SYS(io_uring_enter),
	SCMP_SYS(io_uring_register),
	SCMP_SYS(bpf),
	SCMP_SYS(perf_event_open),
	SCMP_SYS(userfaultfd),
	SCMP_SYS(memfd_create),
};

// CLONE_NEWTIME shares its bit with clone's exit signal, and so is made
// with unshare or clone3 alone.
const unsigned long namespaces[] = { CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS,
	CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET };

// What SCMP_A0 makes, without the compound literal that C++ lacks: the
// first argument compared with value, or holding every bit of flags.
scmp_arg_cmp
first_is(scmp_compare op, scmp_datum_t value)
{
	scmp_arg_cmp compare{};
	compare.op = op;
	compare.datum_a = value;
	return compare;
}

scmp_arg_cmp
first_has(scmp_datum_t flags)
{
	scmp_arg_cmp compare{};
	compare.op = SCMP_CMP_MASKED_EQ;
	compare.datum_a = flags;
	compare.datum_b = flags;
	return compare;
}

void
refuse(scmp_filter_ctx context, int call, unsigned int count = 0,
    scmp_arg_cmp on = {})
{
	check(seccomp_rule_add_array(
		  context, SCMP_ACT_ERRNO(EPERM), call, count, &on),
	    "seccomp_rule_add");
}

// Each flag a rule of its own: a rule's comparisons must all hold.
void
refuse_namespaces(scmp_filter_ctx context)
{
	for (unsigned long flag : namespaces) {
		refuse(context, SCMP_SYS(unshare), 1, first_has(flag));
		refuse(context, SCMP_SYS(clone), 1, first_has(flag));
	}
	refuse(context, SCMP_SYS(unshare), 1, first_has(CLONE_NEWTIME));
}

// The refused families as ranges around the allowed AF_UNIX (1), AF_INET
// (2) and AF_INET6 (10). The comparison is of all 64 bits, so a family
// with its upper half set is refused too.
void
refuse_socket_families(scmp_filter_ctx context)
{
	static_assert(AF_UNIX == 1 && AF_INET == 2 && AF_INET6 == 10,
	    "the ranges below leave these out");
	const int socket = SCMP_SYS(socket);
	refuse(context, socket, 1, first_is(SCMP_CMP_EQ, AF_UNSPEC));
	for (scmp_datum_t family = AF_INET + 1; family < AF_INET6; ++family)
		refuse(context, socket, 1, first_is(SCMP_CMP_EQ, family));
	refuse(context, socket, 1, first_is(SCMP_CMP_GT, AF_INET6));
}

} // namespace

Filter::Filter(bool shared_ipc)
{
	Context context(seccomp_init(SCMP_ACT_ALLOW));
	if (!context)
		throw std::system_error(
		    ENOMEM, std::generic_category(), "seccomp_init");
	scmp_filter_ctx c = context.get();
	check(
	    seccomp_attr_set(c, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)),
	    "seccomp_attr_set");
	for (int call : refused_calls)
		refuse(c, call);
	refuse_namespaces(c);
	check(seccomp_rule_add(c, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0),
	    "seccomp_rule_add");
	refuse_socket_families(c);
	if (shared_ipc)
		refuse(c, SCMP_SYS(mq_open));

	// Compiled through a file in memory, the one way out that
	// libseccomp 2.5 has.
	Descriptor exported(memfd_create("seccomp", MFD_CLOEXEC));
	if (exported.fd == -1)
		throw std::system_error(
		    errno, std::generic_category(), "memfd_create");
	check(seccomp_export_bpf(c, exported.fd), "seccomp_export_bpf");
	struct stat st {};
	if (fstat(exported.fd, &st) != 0)
		throw std::system_error(
		    errno, std::generic_category(), "fstat");
	const auto size = static_cast<std::size_t>(st.st_size);
	if (size == 0 || size % sizeof(sock_filter) != 0 ||
	    size / sizeof(sock_filter) > USHRT_MAX)
		throw std::system_error(
		    EINVAL, std::generic_category(), "seccomp_export_bpf");
	code_.resize(size / sizeof(sock_filter));
	if (pread(exported.fd, code_.data(), size, 0) !=
	    static_cast<ssize_t>(size))
		throw std::system_error(
		    EIO, std::generic_category(), "reading the filter back");
	program_.len = static_cast<unsigned short>(code_.size());
	program_.filter = code_.data();
}

const Filter &
filter_for(bool shared_ipc)
{
	static const Filter own;
	static const Filter shared(true);
	return shared_ipc ? shared : own;
}

bool
install(const Filter &filter)
{
	return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter.program_) ==
	    0;
}

bool
own_session_keyring()
{
	// Neither a kernel without keyrings (ENOSYS) nor a filter that refuses
	// them to the caller (EPERM, as container runtimes' do) leaves the run
	// a key to reach: a filter is inherited.
	return syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) !=
	    -1 ||
	    errno == ENOSYS || errno == EPERM;
}

} // namespace harness
