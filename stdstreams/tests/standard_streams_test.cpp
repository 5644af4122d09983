// The standard descriptors, closed in a child process of the test's own before it takes them.

#include "stdstreams/standard_streams.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct ClosedCase {
    std::string name;
    std::vector<int> closed; // before the take
};

class TakeClosedStreams : public testing::TestWithParam<ClosedCase> {};

// What the child found, one bit a check: 0 when every check held.
constexpr unsigned WRONG_FLAGS = 1U << 0U;
constexpr unsigned NOT_DEV_NULL = 1U << 1U;
constexpr unsigned STREAM_WORKS = 1U << 2U; // a closed stream's use did not fail with EBADF
constexpr unsigned PIPE_BELOW_3 = 1U << 3U; // a descriptor of the program's own landed on a standard one
constexpr unsigned OPEN_CHANGED = 1U << 4U; // an open stream was touched

bool is_dev_null(int descriptor)
{
    struct stat found {};
    struct stat null {};
    return ::fstat(descriptor, &found) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(found.st_mode) &&
           found.st_rdev == null.st_rdev;
}

// In the child: only calls that are safe after fork.
unsigned check_in_child(const std::vector<int> &closed)
{
    for (const int descriptor : closed)
        ::close(descriptor);
    const stdstreams::ClosedStreams taken = stdstreams::take_closed_streams();
    unsigned faults = 0;
    const bool was_closed[] = {taken.in, taken.out, taken.err};
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        bool expected = false;
        for (const int c : closed)
            expected = expected || c == descriptor;
        if (was_closed[descriptor] != expected)
            faults |= WRONG_FLAGS;
        if (!expected) {
            if (::fcntl(descriptor, F_GETFD) < 0)
                faults |= OPEN_CHANGED;
            continue;
        }
        if (!is_dev_null(descriptor))
            faults |= NOT_DEV_NULL;
        char byte = 'x';
        const ssize_t used = descriptor == STDIN_FILENO ? ::read(descriptor, &byte, 1) : ::write(descriptor, &byte, 1);
        if (used >= 0 || errno != EBADF)
            faults |= STREAM_WORKS;
    }
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0 || ends[0] <= STDERR_FILENO || ends[1] <= STDERR_FILENO)
        faults |= PIPE_BELOW_3;
    return faults;
}

TEST_P(TakeClosedStreams, PutsDevNullWhereOneIsClosedAndLeavesTheOthers)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(static_cast<int>(check_in_child(GetParam().closed)));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "faults (see WRONG_FLAGS and after): " << WEXITSTATUS(status);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, TakeClosedStreams,
                         testing::Values(ClosedCase{"none", {}}, ClosedCase{"stdin", {0}}, ClosedCase{"stdout", {1}},
                                         ClosedCase{"stderr", {2}}, ClosedCase{"stdout and stderr", {1, 2}},
                                         ClosedCase{"all three", {0, 1, 2}}),
                         ombriva_test::named_cases(&ClosedCase::name));

} // namespace
