#pragma once

// A profile's run through the download's one call (Downloader::run_profile) against the stand-in service and
// the video server, in a folder of the test's own, with the choices the command line makes by default and every
// line kept: what a command-line run of one profile does, without the command line.

#include "feedgrab/service/downloader.h"
#include "profile_mock.h"
#include "video_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace feedgrab_test {

// A stopped run ends long before this: the stalled videos it stops would hold it until the server stops.
inline constexpr std::chrono::seconds STOPPED_RUN_ENDS_WITHIN{30};

class ProfileRun : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An entry of "Ann Lee" whose video is at path of the video server (/v/<id> when empty).
    nlohmann::json entry(const std::string &id, const std::string &path = "") const;
    std::filesystem::path downloads() const { return options.working_dir / "Downloads"; }

    // The profile 3xprofile, looked up and downloaded; its stop is stop (one of its own when null), which the
    // test may ask from another thread.
    feedgrab::ProfileOutcome run(const std::shared_ptr<feedgrab::StopSource> &stop = {});

    // The text of every line of the last run, in order, as one stream shows them.
    std::vector<std::string> lines() const;
    // Its ordinary lines, as the command line prints them on stdout, and its warnings and errors, as on stderr.
    std::vector<std::string> steps() const;
    std::vector<std::string> warnings() const;

    // The download walked to the end of the feed, to an entry already saved or posted before date_after, or
    // to the last video that max_downloads lets it save, and no fault ended it: the
    // command line's status 0 when no entry failed, 1 when some did.
    static testing::AssertionResult walked(const feedgrab::ProfileOutcome &outcome);
    // As walked, and every entry was saved or skipped.
    static testing::AssertionResult whole(const feedgrab::ProfileOutcome &outcome);
    // As walked, and some entry failed.
    static testing::AssertionResult some_failed(const feedgrab::ProfileOutcome &outcome);
    // A stop ended the run (of the lookup or of the download), as a signal ends the command line's.
    static testing::AssertionResult stopped(const feedgrab::ProfileOutcome &outcome);

    // The download archive at path, opened (a failure when it cannot be).
    static std::shared_ptr<feedgrab::DownloadArchive> opened_archive(const std::filesystem::path &path);

    QTemporaryDir work;
    ProfileMock mock;
    const ProfileMock *service = &mock; // started before a run
    std::chrono::milliseconds timeout{2000};
    VideoServer videos;
    // As the command line's defaults: four jobs, resume, three retries.
    feedgrab::DownloadOptions options;

private:
    mutable std::mutex m_mutex;
    std::vector<feedgrab::LoggedLine> m_lines;
};

} // namespace feedgrab_test
