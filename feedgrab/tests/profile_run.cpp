/*
 * Runs one profile through Downloader::run_profile against local servers and turns the result into
 * assertions that say what went wrong. SetUp starts the video server, because entry needs its
 * address, but not the mock: a test scripts its pages first, starts it and then calls run. Each
 * run empties the kept lines and collects new ones through a sink, so lines, steps and warnings
 * tell of the last run only. whole and some_failed both ask walked first, so a walk that broke off
 * is reported as such and not as a count of failures.
 */
#include "profile_run.h"

#include "feed_entry_json.h"
#include "feedgrab/download/download_archive.h"

#include <variant>

namespace feedgrab_test {

void ProfileRun::SetUp()
{
    ASSERT_TRUE(work.isValid());
    videos.start();
    options.working_dir = std::filesystem::path(work.path().toStdString());
    options.jobs = 4;
    options.resume = true;
    options.retry.retries = 3;
}

void ProfileRun::TearDown()
{
    videos.server.stop();
    mock.server.stop();
}

nlohmann::json ProfileRun::entry(const std::string &id, const std::string &path) const
{
    return feed_entry("Ann Lee", id, videos.server.url(path.empty() ? "/v/" + id : path));
}

feedgrab::ProfileOutcome ProfileRun::run(const std::shared_ptr<feedgrab::StopSource> &stop)
{
    {
        // The lock covers the clearing only. The sink below takes the same mutex during the run,
        // and since it is not recursive, holding it here any longer would block the first line for
        // good.
        const std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    feedgrab::RunSinks sinks;
    sinks.lines = [this](const feedgrab::LoggedLine &line) {
        const std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    };
    // The downloader gets a stop source in either case: the caller's, which another thread may
    // trigger, or a fresh one that nobody else holds.
    feedgrab::Downloader downloader(service->config(timeout), options, std::move(sinks),
                                    stop ? stop : std::make_shared<feedgrab::StopSource>());
    return downloader.run_profile({.profile_id = "3xprofile", .device_id = "web_did"});
}

std::vector<std::string> ProfileRun::lines() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const feedgrab::LoggedLine &line : m_lines)
        if (!line.text.empty())
            texts.push_back(line.text);
    return texts;
}

std::vector<std::string> ProfileRun::steps() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const feedgrab::LoggedLine &line : m_lines)
        if (!line.text.empty() && line.kind == feedgrab::LineKind::Step)
            texts.push_back(line.text);
    return texts;
}

std::vector<std::string> ProfileRun::warnings() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    // Takes every kind but Step, and unlike lines and steps it also keeps lines with an empty
    // text.
    for (const feedgrab::LoggedLine &line : m_lines)
        if (line.kind != feedgrab::LineKind::Step)
            texts.push_back(line.text);
    return texts;
}

std::shared_ptr<feedgrab::DownloadArchive> ProfileRun::opened_archive(const std::filesystem::path &path)
{
    feedgrab::DownloadArchive::Opened result = feedgrab::DownloadArchive::open(path);
    EXPECT_TRUE(result.outcome.done()) << result.outcome.reason();
    return std::move(result.archive);
}

testing::AssertionResult ProfileRun::walked(const feedgrab::ProfileOutcome &outcome)
{
    using End = feedgrab::RunOutcome::End;
    if (!outcome.download)
        return testing::AssertionFailure() << "no download followed the lookup";
    if (outcome.faulted)
        return testing::AssertionFailure() << "a fault ended the run";
    // These four ends count as a walk that went as far as it should. The end is printed as a
    // number because an enum class has no stream output of its own.
    if (outcome.download->end != End::Completed && outcome.download->end != End::UpToDate &&
        outcome.download->end != End::PastDateAfter && outcome.download->end != End::BudgetSpent)
        return testing::AssertionFailure() << "the walk ended as " << static_cast<int>(outcome.download->end);
    if (outcome.download->refusal)
        return testing::AssertionFailure() << "the service refused with " << *outcome.download->refusal;
    return testing::AssertionSuccess();
}

testing::AssertionResult ProfileRun::whole(const feedgrab::ProfileOutcome &outcome)
{
    if (testing::AssertionResult result = walked(outcome); !result)
        return result;
    if (outcome.download->failed != 0)
        return testing::AssertionFailure() << outcome.download->failed << " entries failed";
    return testing::AssertionSuccess();
}

testing::AssertionResult ProfileRun::some_failed(const feedgrab::ProfileOutcome &outcome)
{
    if (testing::AssertionResult result = walked(outcome); !result)
        return result;
    if (outcome.download->failed == 0)
        return testing::AssertionFailure() << "no entry failed";
    return testing::AssertionSuccess();
}

testing::AssertionResult ProfileRun::stopped(const feedgrab::ProfileOutcome &outcome)
{
    // A stop during the lookup leaves no download, so the last stage that took place is the one
    // judged.
    const feedgrab::RunOutcome &last = outcome.download ? *outcome.download : outcome.lookup;
    if (last.end != feedgrab::RunOutcome::End::Stopped)
        return testing::AssertionFailure() << "the run ended as " << static_cast<int>(last.end);
    return testing::AssertionSuccess();
}

} // namespace feedgrab_test
