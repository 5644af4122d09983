// The real program in a process of its own: exit statuses, signals, and no display.

#include "profile_mock.h"
#include "test_files.h"
#include "video_server.h"
#include "wait_until.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <optional>
#include <sstream>
#include <utility>

using feedgrab_test::feed_entry;
using feedgrab_test::page_body;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testsupport::files_below;
using testsupport::read_file;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace {

// A descriptor that is closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

struct Pipe {
    Pipe()
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
    // What is in the pipe once its write end is closed everywhere.
    std::string drain()
    {
        write.reset();
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = ::read(read.get(), chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }
    Descriptor read;
    Descriptor write;
};

class Program : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // No display of any kind, and no platform plugin named.
        environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        // Neither the config file nor the did cookie of the one who runs the tests.
        environment.remove(QStringLiteral("OMBRIVA_DID"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("OMBRIVA_CA_FILE"),
                           QString::fromStdString(testsupport::throwaway_tls().ca_file));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        videos.server.stop();
        mock.server.stop();
    }

    void start(const QStringList &arguments)
    {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(OMBRIVA_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    // The exit status once the process ended by itself.
    int finish()
    {
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        out = process.readAllStandardOutput().toStdString();
        err = process.readAllStandardError().toStdString();
        return process.exitCode();
    }

    void serve_feed(const std::string &video_path)
    {
        videos.start();
        mock.pages[""] = page_body(json::array({feed_entry("Ann", "p1", videos.server.url(video_path))}), "no_more");
        mock.start();
        environment.insert(QStringLiteral("OMBRIVA_FEEDGRAB_ORIGIN"), QString::fromStdString(mock.server.origin()));
    }

    fs::path downloads() const { return fs::path(work.path().toStdString()) / "Downloads"; }

    // Starts the program in work's folder with words as the bytes they are, stdin from /dev/null, out and err as
    // its stdout and stderr (-1: closed, as ">&-" leaves it), and extra (when given) as its descriptor 5.
    pid_t spawn(const std::vector<std::string> &words, int out, int err, int extra = -1)
    {
        std::vector<std::string> texts{OMBRIVA_PROGRAM};
        texts.insert(texts.end(), words.begin(), words.end());
        const QStringList variables = environment.toStringList();
        for (const QString &variable : variables)
            texts.push_back(variable.toStdString());
        // argv and its null, then envp and its null: pointers into texts.
        std::vector<char *> pointers(texts.size() + 2, nullptr);
        const std::size_t argc = words.size() + 1;
        for (std::size_t i = 0; i < texts.size(); ++i)
            pointers[i < argc ? i : i + 1] = texts[i].data();
        char **const argv = pointers.data();
        char **const envp = pointers.data() + argc + 1;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        for (const auto &[from, to] : {std::pair{out, 1}, std::pair{err, 2}}) {
            if (from < 0)
                posix_spawn_file_actions_addclose(&actions, to);
            else
                posix_spawn_file_actions_adddup2(&actions, from, to);
        }
        if (extra >= 0)
            posix_spawn_file_actions_adddup2(&actions, extra, 5);
        const std::string folder = work.path().toStdString();
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, OMBRIVA_PROGRAM, &actions, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The wait status of pid once it has ended. One still running after a minute is killed, and the test fails.
    static int wait_status(pid_t pid)
    {
        const Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        pollfd ended{process.get(), POLLIN, 0};
        if (process.get() < 0 || ::poll(&ended, 1, 60000) != 1) {
            ADD_FAILURE() << "the program did not end";
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return status;
    }

    // A run with stdout and stderr caught: its wait status.
    int run(const std::vector<std::string> &words)
    {
        Pipe out_pipe;
        Pipe err_pipe;
        const pid_t pid = spawn(words, out_pipe.write.get(), err_pipe.write.get());
        // The program's ends are its own once it runs; reading waits for both to close.
        out_pipe.write.reset();
        err_pipe.write.reset();
        auto err_text = std::async(std::launch::async, [&] { return err_pipe.drain(); });
        out = out_pipe.drain();
        err = err_text.get();
        return wait_status(pid);
    }

    QTemporaryDir work;
    QProcessEnvironment environment;
    QProcess process;
    feedgrab_test::ProfileMock mock;
    feedgrab_test::VideoServer videos;
    std::string out;
    std::string err;
};

TEST_F(Program, AMistakeIsOneLineOnStderrAndStatusTwo)
{
    start({QStringLiteral("rollcall"), QStringLiteral("--seed")});
    EXPECT_EQ(finish(), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "ombriva rollcall: Missing value after '--seed' (see 'ombriva rollcall --help')\n");
}

// A copy of the program where no name list lies: in a folder of its own (as a build tree configured without the
// lists), or installed under a prefix whose lists are gone. The last line says where they go and what to run.
TEST_F(Program, RollcallWithoutTheListsEndsWithWhereTheyGoAndWhatToRunNext)
{
    struct Case {
        const char *name;
        std::string program;   // under work
        std::string lists;     // the folder the program looks in, under work, made empty
        std::string last_line; // LISTS for the folder's path
    };
    const Case cases[] = {
        {"a build tree", "tree/bin/ombriva", "",
         "ombriva rollcall: the Census 1990 name lists are not in LISTS: put dist.male.first, dist.female.first and "
         "dist.all.last into one folder (../shared/census1990 beside the checkout is found by itself), then "
         "configure again with it, as in 'ROSTERPICK_LIST_DIR=/path/to/lists bash scripts/start.sh ombriva "
         "rollcall 3'"},
        {"an install", "prefix/bin/ombriva", "prefix/share/ombriva/rosterpick",
         "ombriva rollcall: the Census 1990 name lists that the ombriva package installs are not in LISTS: install "
         "it again ('apt-get install --reinstall ombriva')"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = fs::path(work.path().toStdString()) / c.program;
        fs::create_directories(program.parent_path());
        fs::copy_file(OMBRIVA_PROGRAM, program);
        fs::path lists = program.parent_path() / "rosterpick";
        if (!c.lists.empty()) {
            lists = fs::path(work.path().toStdString()) / c.lists;
            fs::create_directories(lists);
        }
        process.setProcessEnvironment(environment);
        process.start(QString::fromStdString(program.string()), {QStringLiteral("rollcall"), QStringLiteral("3")});
        ASSERT_TRUE(process.waitForStarted());
        EXPECT_EQ(finish(), 1);
        EXPECT_EQ(out, "");
        std::string last_line = c.last_line;
        last_line.replace(last_line.find("LISTS"), 5, lists.string());
        EXPECT_EQ(err, "ombriva rollcall: cannot draw names: cannot open the name list " +
                           (lists / "dist.male.first").string() + ": No such file or directory\n" + last_line + "\n");
    }
}

TEST_F(Program, FeedgrabSavesTheVideoWithoutADisplayAndKeepsStderrClean)
{
    serve_feed("/v/p1");
    start({QStringLiteral("feedgrab"), QStringLiteral("3xprofile"), QStringLiteral("--did"), QStringLiteral("d1")});
    EXPECT_EQ(finish(), 0);
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann/001_captionofp1_p1.mp4"));
    EXPECT_EQ(err, ""); // no progress line when stderr is no terminal
    EXPECT_THAT(out, MatchesRegex("([0-9][0-9]:[0-9][0-9]:[0-9][0-9] [^\n]*\n)+"));
}

// A real small disk: a tmpfs of 256 KiB in a mount namespace of the run's own, where the first video
// does not fit. Skipped where the system lets no such mount be made.
TEST_F(Program, AFullDiskEndsTheRunWithOneLineAndStatusOne)
{
    videos.start();
    const auto at = [this](const std::string &path) { return videos.server.url(path); };
    mock.pages[""] =
        page_body(json::array({feed_entry("Ann", "p1", at("/big/1048576")), feed_entry("Ann", "p2", at("/v/p2")),
                               feed_entry("Ann", "p3", at("/v/p3"))}),
                  "c2");
    mock.pages["c2"] = page_body(json::array({feed_entry("Ann", "p4", at("/v/p4"))}), "no_more");
    mock.start();
    environment.insert(QStringLiteral("OMBRIVA_FEEDGRAB_ORIGIN"), QString::fromStdString(mock.server.origin()));
    const fs::path small = fs::path(work.path().toStdString()) / "small";
    fs::create_directory(small);

    QStringList words{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
    if (::geteuid() != 0)
        words.prepend(QStringLiteral("--map-root-user"));
    words << QStringLiteral("sh") << QStringLiteral("-c")
          << QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 77; "
                            "exec \"$2\" feedgrab 3xprofile --did d1 --dir \"$1\" --jobs 1")
          << QStringLiteral("sh") << QString::fromStdString(small.string()) << QStringLiteral(OMBRIVA_PROGRAM);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("unshare"), words);
    if (!process.waitForStarted())
        GTEST_SKIP() << "no unshare to run";
    const int status = finish();
    if (status == 77 || err.starts_with("unshare:"))
        GTEST_SKIP() << "no tmpfs may be mounted here: " << err;

    EXPECT_EQ(status, 1);
    EXPECT_THAT(err, MatchesRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9] The disk is full: no more room in " +
                                  (small / "Downloads" / "Ann").string() +
                                  " \\(No space left on device\\); the run stops\n"));
    EXPECT_THAT(out, Not(HasSubstr("Download Completed")));
    // The lookup's page and perhaps the first page (the video that filled the disk may be one fetched
    // ahead while the download asks for it), nothing after that video.
    const std::vector<std::string> cursors = mock.requested_cursors();
    EXPECT_THAT(cursors, testing::AnyOf(ElementsAre(""), ElementsAre("", "")));
    EXPECT_THAT(videos.server.requests_to("/v/p2"), testing::IsEmpty());
}

TEST_F(Program, FeedgrabGivesThreeWhenTheProfileHasNoVideos)
{
    videos.start();
    mock.start();
    environment.insert(QStringLiteral("OMBRIVA_FEEDGRAB_ORIGIN"), QString::fromStdString(mock.server.origin()));
    start({QStringLiteral("feedgrab"), QStringLiteral("3xprofile"), QStringLiteral("--did"), QStringLiteral("d1"),
           QStringLiteral("--dir"), work.path()});
    EXPECT_EQ(finish(), 3);
    EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Program, AStopSignalMidVideoEndsTheRunBySignalWithoutACutFile)
{
    // The stalled video is on the second page, which the lookup does not fetch ahead: its request
    // comes from the download itself.
    videos.start();
    mock.pages[""] = page_body(json::array({feed_entry("Ann", "p1", videos.server.url("/v/p1"))}), "c2");
    mock.pages["c2"] = page_body(json::array({feed_entry("Ann", "p2", videos.server.url("/stall/4096"))}), "no_more");
    mock.start();
    environment.insert(QStringLiteral("OMBRIVA_FEEDGRAB_ORIGIN"), QString::fromStdString(mock.server.origin()));
    // SIGHUP too: a closed terminal stops the run as Ctrl-C does.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        videos.server.clear_requests();
        fs::remove_all(downloads());
        write_file(downloads() / "Ann/002_captionofp2_p2.mp4", "earlier");
        // One job: the first video is in place before the second is asked for.
        Pipe out_pipe;
        const pid_t pid =
            spawn({"feedgrab", "3xprofile", "--did", "d1", "--jobs", "1"}, out_pipe.write.get(), STDERR_FILENO);
        out_pipe.write.reset();
        auto out_text = std::async(std::launch::async, [&] { return out_pipe.drain(); });
        ASSERT_TRUE(ombriva_test::wait_until([&] { return !videos.server.requests_to("/stall/4096").empty(); }));
        ASSERT_TRUE(ombriva_test::wait_until(
            [&] { return testsupport::size_of_file_open_in(pid, downloads() / "Ann").value_or(0) > 0; }));
        ::kill(pid, signal);
        // Ended by the signal itself, as the shell needs to see to stop a loop around the program.
        const int status = wait_status(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // The run ended cleanly before the signal ended the program.
        EXPECT_THAT(out_text.get(), testing::EndsWith(" Download Stop\n"));
        EXPECT_THAT(files_below(downloads()), ElementsAre("Ann/001_captionofp1_p1.mp4", "Ann/002_captionofp2_p2.mp4"));
        EXPECT_EQ(read_file(downloads() / "Ann/002_captionofp2_p2.mp4"), "earlier");
    }
}

TEST_F(Program, TheErrorLinesOfAFailedRunGoToStderrAndNoneToStdout)
{
    serve_feed("/forbidden");
    const int status = run({"feedgrab", "3xprofile", "--did", "d1"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_THAT(err, MatchesRegex("[0-9:]{8} Error:HTTP status 403,[^\n]*\n"));
    EXPECT_THAT(out, Not(HasSubstr("Error")));
    EXPECT_THAT(out, HasSubstr(" 001captionofp1 2views 1people like\n"));
}

TEST_F(Program, QuietPrintsNothingOnSuccess)
{
    serve_feed("/v/p1");
    EXPECT_EQ(run({"feedgrab", "3xprofile", "--did", "d1", "-q"}), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann/001_captionofp1_p1.mp4"));
}

TEST_F(Program, TheTimeoutLimitsEachServiceRequest)
{
    // A service that answers nothing for a minute.
    mock.warmup_hold = std::chrono::minutes(1);
    mock.graphql_hold = std::chrono::minutes(1);
    serve_feed("/v/p1");
    EXPECT_EQ(run({"feedgrab", "3xprofile", "--did", "d1", "--timeout", "0.5"}), 3 << 8);
    // The three requests each end at the limit asked for, long before the 15 s default (libcurl names the time
    // that passed, which a loaded machine stretches, so only its order is checked).
    EXPECT_THAT(err, MatchesRegex("([0-9:]{8} Operation timed out after [0-9]{3,4} milliseconds[^\n]*\n){3}"
                                  "[0-9:]{8} Download Fail\n"));
}

TEST_F(Program, AddrlensJsonAgainstLocalServices)
{
    testsupport::LoopbackServer echo(testsupport::LoopbackServer::Scheme::Https);
    testsupport::LoopbackServer geolocation;
    echo.get("/",
             [](const httplib::Request &, httplib::Response &res) { res.set_content("203.0.113.5", "text/plain"); });
    geolocation.get("/json/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"query":"203.0.113.5","country":"Iceland","lat":64.1,"lon":-21.9,"zip":null})",
                        "application/json");
    });
    echo.start();
    geolocation.start();
    environment.insert(QStringLiteral("OMBRIVA_ECHO_URL"), QString::fromStdString(echo.url("/")));
    environment.insert(QStringLiteral("OMBRIVA_GEOLOCATION_URL"), QString::fromStdString(geolocation.url("/json/")));
    start({QStringLiteral("addrlens"), QStringLiteral("--json")});
    EXPECT_EQ(finish(), 0);
    const json object = json::parse(out);
    EXPECT_EQ(object["country"], "Iceland");
    EXPECT_EQ(object["lat"], 64.1);
    EXPECT_EQ(err, "");
    echo.stop();
    geolocation.stop();
}

// The address services of addrlens on loopback, for as long as the object lives.
struct AddressServices {
    explicit AddressServices(QProcessEnvironment &environment)
    {
        echo.get("/", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("203.0.113.5", "text/plain");
        });
        geolocation.get("/json/", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"({"query":"203.0.113.5","country":"Iceland","lat":64.1})", "application/json");
        });
        echo.start();
        geolocation.start();
        environment.insert(QStringLiteral("OMBRIVA_ECHO_URL"), QString::fromStdString(echo.url("/")));
        environment.insert(QStringLiteral("OMBRIVA_GEOLOCATION_URL"),
                           QString::fromStdString(geolocation.url("/json/")));
    }
    testsupport::LoopbackServer echo{testsupport::LoopbackServer::Scheme::Https};
    testsupport::LoopbackServer geolocation;
};

TEST_F(Program, AStdoutThatTakesNothingFailsTheRunWithTheSystemsReason)
{
    const AddressServices services(environment);
    const struct {
        std::vector<std::string> words;
        std::string who;
    } cases[] = {
        {{"rollcall", "5"}, "ombriva rollcall"},
        {{"rollcall", "100000"}, "ombriva rollcall"},
        {{"rollcall", "3", "-o", "-"}, "ombriva rollcall"},
        {{"addrlens"}, "ombriva addrlens"},
        {{"addrlens", "--json"}, "ombriva addrlens"},
        {{"--help"}, "ombriva"},
        {{"rollcall", "--version"}, "ombriva"},
    };
    const Descriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.front() + " " + c.words.back());
        Pipe err_pipe;
        const pid_t pid = spawn(c.words, full.get(), err_pipe.write.get());
        const std::string err_text = err_pipe.drain();
        const int status = wait_status(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(err_text, c.who + ": cannot write stdout: No space left on device\n");
    }
}

// Started with stdout or stderr closed (">&-", "2>&-"): no descriptor of the program's own takes the closed one's
// place, the run does its work, says on the other stream that it could not write there, and ends with 1.
TEST_F(Program, AClosedStdoutOrStderrIsToldOnTheOtherAndEndsWithStatusOne)
{
    const AddressServices services(environment);
    serve_feed("/v/p1");
    const struct {
        std::vector<std::string> words;
        std::string who;
    } cases[] = {
        {{"feedgrab", "--help"}, "ombriva"},
        {{"rollcall", "3"}, "ombriva rollcall"},
        {{"addrlens"}, "ombriva addrlens"},
        {{"feedgrab", "3xprofile", "--did", "d1"}, "ombriva feedgrab"},
        {{"feedgrab", "3xprofile", "--did", "d1", "--json"}, "ombriva feedgrab"},
        {{"feedgrab", "3xprofile", "--did", "d1", "-q"}, "ombriva feedgrab"},
    };
    for (const int closed : {STDOUT_FILENO, STDERR_FILENO}) {
        const std::string name = closed == STDOUT_FILENO ? "stdout" : "stderr";
        for (const auto &c : cases) {
            SCOPED_TRACE(name + " closed: " + testing::PrintToString(c.words));
            fs::remove_all(downloads());
            Pipe other;
            const pid_t pid =
                closed == STDOUT_FILENO ? spawn(c.words, -1, other.write.get()) : spawn(c.words, other.write.get(), -1);
            // What the program says is short: it never waits for this pipe to be read.
            const int status = wait_status(pid);
            const std::string text = other.drain();
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 1) << text;
            const std::string line = c.who + ": cannot write " + name + ": Bad file descriptor\n";
            if (closed == STDOUT_FILENO) {
                EXPECT_EQ(text, line);
            } else {
                EXPECT_THAT(text, testing::EndsWith(line));
            }
            if (c.words.size() > 2) {
                EXPECT_THAT(files_below(downloads()), ElementsAre("Ann/001_captionofp1_p1.mp4"));
            }
        }
    }
}

TEST_F(Program, OutputToADescriptorGoesThroughItAndKeepsWhatWasThere)
{
    // Like the shell's >(command): a pipe on descriptor 5.
    {
        Pipe target;
        const pid_t pid = spawn({"rollcall", "2", "-o", "/dev/fd/5"}, STDERR_FILENO, STDERR_FILENO, target.write.get());
        EXPECT_THAT(target.drain(), MatchesRegex("([A-Z][a-z]+ [A-Z][a-z]+\n){2}"));
        EXPECT_EQ(wait_status(pid), 0);
    }
    for (const char *const name : {"/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run({"rollcall", "2", "-o", name}), 0);
        EXPECT_THAT(out, MatchesRegex("([A-Z][a-z]+ [A-Z][a-z]+\n){2}"));
        EXPECT_EQ(err, "");
    }
    {
        Pipe err_pipe;
        const pid_t pid = spawn({"rollcall", "2", "-o", "/dev/stderr"}, STDERR_FILENO, err_pipe.write.get());
        EXPECT_THAT(err_pipe.drain(), MatchesRegex("([A-Z][a-z]+ [A-Z][a-z]+\n){2}"));
        EXPECT_EQ(wait_status(pid), 0);
    }
    // As ">> log.txt": the earlier lines stay and the names follow them.
    const fs::path log = fs::path(work.path().toStdString()) / "log.txt";
    write_file(log, "earlier line\n");
    for (const char *const name : {"/dev/stdout", "/proc/self/fd/1"}) {
        const Descriptor appending(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        const pid_t pid = spawn({"rollcall", "1", "-o", name}, appending.get(), STDERR_FILENO);
        EXPECT_EQ(wait_status(pid), 0);
    }
    EXPECT_THAT(read_file(log), MatchesRegex("earlier line\n([A-Z][a-z]+ [A-Z][a-z]+\n){2}"));
    EXPECT_THAT(files_below(work.path().toStdString()), ElementsAre("log.txt"));
}

TEST_F(Program, AFileNameFromTheCommandLineIsTheSystemsBytes)
{
    const fs::path folder = fs::path(work.path().toStdString());
    EXPECT_EQ(run({"rollcall", "2", "-o", "\xff.txt"}), 0);
    EXPECT_EQ(err, "");
    EXPECT_THAT(files_below(folder), ElementsAre("\xff.txt"));
    // Qt's own clean-up cannot name it.
    fs::remove(folder / "\xff.txt");
}

TEST_F(Program, FeedgrabMakesADirThatIsMissingAsTheReadmesFirstExampleNeeds)
{
    serve_feed("/v/p1");
    EXPECT_EQ(run({"feedgrab", "3xprofile", "--did", "d1", "--dir", "videos/new", "--skip-existing"}), 0) << err;
    EXPECT_THAT(files_below(fs::path(work.path().toStdString()) / "videos/new/Downloads"),
                ElementsAre("Ann/001_captionofp1_p1.mp4"));
}

TEST_F(Program, FeedgrabJsonPutsOnlyItsEventsOnStdoutAndTheErrorsOnStderr)
{
    serve_feed("/forbidden");
    const int status = run({"feedgrab", "3xprofile", "--did", "d1", "--json"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::vector<std::string> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        events.push_back(event.value("event", std::string()));
    }
    EXPECT_THAT(events, ElementsAre("profile", "page", "entry", "failed", "end", "summary"));
    EXPECT_THAT(err, MatchesRegex("[0-9:]{8} Error:HTTP status 403,[^\n]*\n"));
}

TEST_F(Program, AStopWhileOutputIsBlockedEndsTheRunByTheSignal)
{
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"rollcall", "1000000"},
          std::vector<std::string>{"rollcall", "1000000", "-o", "/dev/stdout"}}) {
        SCOPED_TRACE(words.back());
        // A reader that never reads, as "| sleep 30" is.
        Pipe unread;
        const pid_t pid = spawn(words, unread.write.get(), STDERR_FILENO);
        unread.write.reset();
        const int capacity = ::fcntl(unread.read.get(), F_GETPIPE_SZ);
        ASSERT_TRUE(ombriva_test::wait_until([&] {
            int queued = 0;
            return ::ioctl(unread.read.get(), FIONREAD, &queued) == 0 && queued >= capacity;
        }));
        ::kill(pid, SIGTERM);
        const int status = wait_status(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
}

} // namespace
