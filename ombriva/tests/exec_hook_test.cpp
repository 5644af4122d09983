// The command of feedgrab's --exec: its words, its runs without a shell, its end by a timeout or a stop; and
// the hooks of a run in-process against the service stand-in and a video server.

#include "ombriva/exec_hook.h"

#include "case_names.h"
#include "ombriva/feedgrab_command.h"
#include "profile_mock.h"
#include "test_files.h"
#include "video_server.h"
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

using feedgrab_test::page_body;
using feedgrab_test::video_entry;
using nlohmann::json;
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

// ---- the hooks of a run

class ExecRun : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        videos.start();
        options.profile_ids = {"3xprofile"};
        options.device_id = "web_did";
        options.download.working_dir = root() / "run";
        options.download.jobs = 8;
    }
    void TearDown() override
    {
        videos.server.stop();
        mock.server.stop();
    }

    fs::path root() const { return fs::path(work.path().toStdString()); }
    fs::path downloads() const { return options.download.working_dir / "Downloads"; }
    json entry(const std::string &id, const std::string &caption = "") const
    {
        return video_entry("Ann Lee", caption.empty() ? "caption of " + id : caption, videos.server.url("/v/" + id), id,
                           "1", "2");
    }
    void set_exec(const std::string &command)
    {
        const auto words = exec_words(QString::fromStdString(command));
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(words));
        options.exec_words = std::get<std::vector<std::string>>(words);
    }
    int run(Stop &stop)
    {
        out.str("");
        err.str("");
        Console console(out, err, false, quiet);
        options.service = mock.config(std::chrono::seconds(2));
        return run_feedgrab(options, console, stop);
    }
    int run()
    {
        Stop no_stop;
        return run(no_stop);
    }

    QTemporaryDir work;
    feedgrab_test::ProfileMock mock;
    feedgrab_test::VideoServer videos;
    FeedgrabOptions options;
    bool quiet = false;
    std::ostringstream out;
    std::ostringstream err;
};

// Each hook runs once its video and its info are in place, in feed order whatever the jobs, with the path as
// one word: a caption that a shell would take for its operators is only letters of that word.
TEST_F(ExecRun, EachSavedVideosPathIsOneWordOfTheHookInFeedOrder)
{
    const std::string hostile[] = {";touch${IFS}PWNED1", "$(touch${IFS}PWNED2)", "`touch${IFS}PWNED3`&&x||y",
                                   "'{}'&-rf", "a\nb"};
    json feeds = json::array();
    for (std::size_t i = 0; i < std::size(hostile); ++i)
        feeds.push_back(entry("p" + std::to_string(i + 1), hostile[i]));
    mock.pages[""] = page_body(feeds, "no_more");
    mock.start();
    const fs::path log = root() / "hooks.log";
    write_script(root() / "hook.sh",
                 "printf '%s|' \"$#\" \"$@\" >> \"" + log.string() +
                     "\"\n"
                     "if test -s \"$2\" && test -s \"$2.json\"; then echo whole; else echo missing; fi >> \"" +
                     log.string() + "\"\n");
    set_exec(root().string() + "/hook.sh --video {}");
    options.download.write_info = true;
    ASSERT_EQ(run(), 0) << err.str();
    const std::vector<std::string> saved = testsupport::files_below(downloads() / "Ann Lee");
    std::string expected;
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        const std::string prefix = (i < 9 ? "00" : "0") + std::to_string(i + 1) + "_";
        const auto name = std::find_if(saved.begin(), saved.end(), [&](const std::string &file) {
            return file.starts_with(prefix) && file.ends_with(".mp4");
        });
        ASSERT_NE(name, saved.end()) << prefix;
        expected += "2|--video|" + (downloads() / "Ann Lee" / *name).string() + "|whole\n";
    }
    EXPECT_EQ(read_file(log), expected);
    for (const char *planted : {"PWNED1", "PWNED2", "PWNED3"}) {
        EXPECT_FALSE(fs::exists(planted)) << planted;
        EXPECT_FALSE(fs::exists(downloads() / "Ann Lee" / planted)) << planted;
    }
}

// A hook that fails is a warning, and counts in the table and the end event; the video stays, the status too.
TEST_F(ExecRun, AFailedHookIsAWarningThatCountsAndTheVideoStays)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("p1"), entry("bad"), entry("p2")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    write_script(root() / "hook.sh", "case \"$1\" in *_bad.mp4) exit 4;; esac\n");
    set_exec(root().string() + "/hook.sh");
    ASSERT_EQ(run(), 0) << err.str();
    EXPECT_TRUE(fs::exists(downloads() / "Ann Lee/002_captionofbad_bad.mp4"));
    EXPECT_THAT(err.str(),
                HasSubstr(" The --exec command for " + (downloads() / "Ann Lee/002_captionofbad_bad.mp4").string() +
                          " failed (exit status 4); the video stays saved\n"));
    EXPECT_THAT(out.str(), testing::EndsWith("\nprofile  author folder  saved  skipped  failed  hooks failed  result\n"
                                             "3xann    Ann Lee            3        0       0             1  done\n"
                                             "3xbob    Ann Lee            1        0       0             0  done\n"));

    // --quiet leaves it in: nothing makes up for it later.
    quiet = true;
    fs::remove_all(downloads());
    ASSERT_EQ(run(), 0) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(err.str(), HasSubstr("002_captionofbad_bad.mp4 failed (exit status 4); the video stays saved\n"));
    quiet = false;

    options.json = true;
    fs::remove_all(downloads());
    ASSERT_EQ(run(), 0) << err.str();
    std::vector<json> hooks;
    std::vector<json> ends;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line);
        if (event["event"] == "hook")
            hooks.push_back(event);
        if (event["event"] == "end")
            ends.push_back(event);
    }
    ASSERT_EQ(hooks.size(), 4U);
    EXPECT_EQ(hooks[0]["result"], "done");
    EXPECT_FALSE(hooks[0].contains("reason"));
    EXPECT_EQ(hooks[1]["result"], "failed");
    EXPECT_EQ(hooks[1]["reason"], "exit status 4");
    EXPECT_EQ(hooks[1]["entry"], 2);
    EXPECT_EQ(hooks[1]["path"], (downloads() / "Ann Lee/002_captionofbad_bad.mp4").string());
    ASSERT_EQ(ends.size(), 2U);
    EXPECT_EQ(ends[0]["hooks_failed"], 1);
    EXPECT_EQ(ends[1]["hooks_failed"], 0);
}

// A hook that never ends is killed at its time, and the next video's hook still runs.
TEST_F(ExecRun, AHookPastItsTimeIsKilledAndTheRunGoesOn)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    write_script(root() / "hook.sh", "echo \"$1\" >> \"" + (root() / "ran").string() +
                                         "\"\ncase \"$1\" in *_p1.mp4) sleep 100000 & wait;; esac\n");
    set_exec(root().string() + "/hook.sh");
    options.exec_timeout = std::chrono::milliseconds(300);
    ASSERT_EQ(run(), 0) << err.str();
    EXPECT_EQ(read_file(root() / "ran"), (downloads() / "Ann Lee/001_captionofp1_p1.mp4").string() + "\n" +
                                             (downloads() / "Ann Lee/002_captionofp2_p2.mp4").string() + "\n");
    EXPECT_THAT(err.str(), HasSubstr("001_captionofp1_p1.mp4 failed (ran past 0.3 s); the video stays saved\n"));
    EXPECT_TRUE(fs::exists(downloads() / "Ann Lee/001_captionofp1_p1.mp4"));
}

// A stop while a hook runs ends it and its children, and the run ends by the signal.
TEST_F(ExecRun, AStopEndsARunningHook)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    write_script(root() / "hook.sh", "sleep 100000 &\necho $! > \"" + (root() / "child").string() + "\"\nwait\n");
    set_exec(root().string() + "/hook.sh");
    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    ASSERT_TRUE(ombriva_test::wait_until([&] { return !read_file(root() / "child").empty(); }));
    stop.request(SIGTERM);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 128 + SIGTERM);
    EXPECT_TRUE(ombriva_test::wait_until([&] { return ended(pid_in(root() / "child")); }));
    EXPECT_THAT(err.str(), HasSubstr("001_captionofp1_p1.mp4 was ended by the stop\n"));
    EXPECT_TRUE(fs::exists(downloads() / "Ann Lee/001_captionofp1_p1.mp4"));
}

// A simulated run saves nothing, and so runs no hook.
TEST_F(ExecRun, ASimulatedRunRunsNoHook)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    write_script(root() / "hook.sh", "echo ran >> \"" + (root() / "ran").string() + "\"\n");
    set_exec(root().string() + "/hook.sh");
    options.download.simulate = true;
    ASSERT_EQ(run(), 0) << err.str();
    EXPECT_FALSE(fs::exists(root() / "ran"));
    EXPECT_FALSE(fs::exists(downloads()));
}

} // namespace
} // namespace ombriva
