// The command of feedgrab's --exec: its words, its runs without a shell, its end by a timeout or a stop.

#include "ombriva/exec_hook.h"

#include "case_names.h"
#include "test_files.h"
#include "wait_until.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::read_file;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace ombriva {
namespace {

constexpr std::chrono::seconds STOPPED_RUN_ENDS_WITHIN{30};

// A shell script at path, made executable.
void write_script(const fs::path &path, const std::string &body)
{
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// True once the process is gone or a zombie that nobody has reaped yet: it runs no more.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

pid_t pid_in(const fs::path &file)
{
    return static_cast<pid_t>(std::stol(read_file(file)));
}

// ---- the words

struct WordsCase {
    const char *name;
    const char *command;
    std::vector<std::string> words;
};

class ExecWords : public testing::TestWithParam<WordsCase> {};

TEST_P(ExecWords, AreSplitOnceByBlanksAndDoubleQuotes)
{
    const auto words = exec_words(QString::fromUtf8(GetParam().command));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(words)) << std::get<std::string>(words);
    EXPECT_EQ(std::get<std::vector<std::string>>(words), GetParam().words);
}

const WordsCase WORDS[] = {
    {"blanks", "  md5sum   {}  ", {"md5sum", "{}"}},
    {"a quoted blank", "\"/opt/my tools/check\" --file={}", {"/opt/my tools/check", "--file={}"}},
    {"a quote in quotes", "echo \"say \"\"\"hi\"\"\"\"", {"echo", "say \"hi\""}},
    {"a quote alone", "echo \"\"\"hi\"\"\"", {"echo", "\"hi\""}},
    {"shell operators stay words", "echo ; rm && $(id) | {}", {"echo", ";", "rm", "&&", "$(id)", "|", "{}"}},
    {"single quotes are letters", "echo 'a b'", {"echo", "'a", "b'"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ExecWords, testing::ValuesIn(WORDS), ombriva_test::named_cases(&WordsCase::name));

TEST(HookWords, PutThePathInPlaceOfEachBracePairOrAfterTheLastWord)
{
    const std::vector<std::string> words = {"check", "--in={}", "{}{}", "plain"};
    EXPECT_THAT(hook_words(words, "/v/a.mp4"), ElementsAre("check", "--in=/v/a.mp4", "/v/a.mp4/v/a.mp4", "plain"));
    EXPECT_THAT(hook_words({"md5sum"}, "/v/a.mp4"), ElementsAre("md5sum", "/v/a.mp4"));
    // What the path holds is never read again: its braces stay, its blanks and operators are no word breaks.
    EXPECT_THAT(hook_words({"check", "{}"}, "/v/x{} ; rm -rf ~ && $(id).mp4"),
                ElementsAre("check", "/v/x{} ; rm -rf ~ && $(id).mp4"));
}

// ---- one run

class RunHook : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    fs::path dir() const { return fs::path(m_dir.path().toStdString()); }

private:
    QTemporaryDir m_dir;
};

TEST_F(RunHook, TellsHowTheCommandEnded)
{
    EXPECT_EQ(run_hook({"true"}, {}, -1).end, HookResult::End::Done);
    const HookResult failed = run_hook({"sh", "-c", "exit 3"}, {}, -1);
    EXPECT_EQ(failed.end, HookResult::End::Failed);
    EXPECT_EQ(failed.why, "exit status 3");
    const HookResult killed = run_hook({"sh", "-c", "kill -9 $$"}, {}, -1);
    EXPECT_EQ(killed.end, HookResult::End::Failed);
    EXPECT_EQ(killed.why, "killed by signal 9");
    const HookResult missing = run_hook({(dir() / "no-such-program").string()}, {}, -1);
    EXPECT_EQ(missing.end, HookResult::End::NotStarted);
    EXPECT_THAT(missing.why, HasSubstr("No such file or directory"));
}

// The hook's stdout is this process's stderr: stdout stays the log's or the events'.
TEST_F(RunHook, ItsOutputGoesToStderrAndItReadsNothing)
{
    const fs::path out = dir() / "out";
    const fs::path err = dir() / "err";
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_fd, 0);
    ASSERT_GE(err_fd, 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    const HookResult hook = run_hook({"sh", "-c", "echo out; echo err >&2; cat; echo read"}, {}, -1);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    for (const int fd : {saved_out, saved_err, out_fd, err_fd})
        ::close(fd);
    EXPECT_EQ(hook.end, HookResult::End::Done) << hook.why;
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(read_file(err), "out\nerr\nread\n");
}

// A hook that never ends, nor lets its child end: past its time, its whole group is killed.
TEST_F(RunHook, PastItsTimeTheHookAndItsChildrenAreKilled)
{
    const fs::path script = dir() / "forever.sh";
    write_script(script, "sleep 100000 &\necho $! > \"$1\"\nwait\n");
    const HookResult hook = run_hook({script.string(), (dir() / "child").string()}, std::chrono::milliseconds(200), -1);
    EXPECT_EQ(hook.end, HookResult::End::TimedOut);
    EXPECT_EQ(hook.why, "ran past 0.2 s");
    ASSERT_TRUE(fs::exists(dir() / "child"));
    EXPECT_TRUE(ombriva_test::wait_until([&] { return ended(pid_in(dir() / "child")); }));
}

TEST_F(RunHook, AStopKillsTheHookAndItsChildren)
{
    const fs::path script = dir() / "forever.sh";
    write_script(script, "sleep 100000 &\necho $! > \"$1\"\nwait\n");
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    auto hook = std::async(std::launch::async, [&] {
        return run_hook({script.string(), (dir() / "child").string()}, {}, wake[0]);
    });
    ASSERT_TRUE(ombriva_test::wait_until([&] { return !read_file(dir() / "child").empty(); }));
    ASSERT_EQ(::write(wake[1], "s", 1), 1);
    ASSERT_EQ(hook.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(hook.get().end, HookResult::End::Stopped);
    EXPECT_TRUE(ombriva_test::wait_until([&] { return ended(pid_in(dir() / "child")); }));
    ::close(wake[0]);
    ::close(wake[1]);
}

} // namespace
} // namespace ombriva
