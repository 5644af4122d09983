// Kills `ombriva feedgrab` with SIGKILL at a random moment of its download and checks what the next run
// makes of what it left. In each round of a scene the real program fetches the bench service's videos
// into a fresh folder and is killed somewhere within the time a whole run takes (measured first, the
// median of --clean-runs runs); what the kill left is looked at (the kept parts, and whether a part holds
// bytes past a gap: a piece that another connection wrote beyond its unbroken start); then a run with the
// same words goes to its end. Every video it saved is checked byte for byte against the served one (a
// block of zeros counts as a hole), its exit status must be 0, and nothing else may be left in the
// author's folder: no temporary file, no kept part, no note.
//
//   big    3 videos of 64 MiB, --jobs 16; every reply after 50 ms, 8 MB/s a connection
//   small  1 video of 8 MiB, --jobs 4; every reply after 50 ms, 2 MB/s a connection
//
// Usage: feedgrab_kill_resume_bench [--scene NAME]... [--rounds N] [--clean-runs N] [--seed N]
//          [--latency-ms MS] [--rate BYTES_PER_SECOND] [--program PATH]
// Without --scene, both; --rounds 50 by default. --latency-ms and --rate replace those of every scene
// (--rate 0: as fast as loopback goes, where the clean runs show what the syncs of the notes cost).
// --program runs another build of ombriva (an older one, to compare) instead of the one built beside the
// bench. Everything is written below a temporary folder that is removed at the end.

#include "bench_feed.h"
#include "bench_service_process.h"
#include "program_timing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_ROUNDS = 50;
constexpr int DEFAULT_CLEAN_RUNS = 3;
constexpr std::int64_t MIB = std::int64_t{1} << 20;
// A run to the end that takes longer than this has hung.
constexpr int RUN_LIMIT_MS = 300'000;
// A block of this many zero bytes is no part of a served video (its bytes are a pattern without one).
constexpr std::size_t HOLE_BYTES = 4096;
const char *const PROFILE_ID = "3xbenchprofile1";
const char *const DEVICE_ID = "benchdevice";
const char *const KEPT_PART_SUFFIX = ".resume.part";
// The ombriva that runs: the one built beside the bench, or --program.
std::string g_program = OMBRIVA_PROGRAM;

struct Scene {
    const char *name;
    feedgrab_bench::LinkSettings link;
    feedgrab_bench::FeedLayout layout;
    int jobs = 4;
};

std::vector<Scene> scenes()
{
    using std::chrono::milliseconds;
    return {
        {"big", {milliseconds(50), 8'000'000}, {.pages = 1, .per_page = 3, .video_bytes = 64 * MIB}, 16},
        {"small", {milliseconds(50), 2'000'000}, {.pages = 1, .per_page = 1, .video_bytes = 8 * MIB}, 4},
    };
}

// One run of `ombriva feedgrab` over the service's feed into work, started and left running.
void start_ombriva(QProcess &process, const feedgrab_bench::BenchService &service, const Scene &scene,
                   const fs::path &work)
{
    fs::create_directories(work);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMBRIVA_FEEDGRAB_ORIGIN"), QString::fromStdString(service.origin()));
    environment.insert(QStringLiteral("OMBRIVA_CA_FILE"), QString::fromStdString(service.ca_file()));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QString::fromStdString((work.parent_path() / "ombriva.log").string()),
                                  QIODevice::Append);
    process.setStandardErrorFile(QString::fromStdString((work.parent_path() / "ombriva.log").string()),
                                 QIODevice::Append);
    process.start(QString::fromStdString(g_program),
                  {QStringLiteral("feedgrab"), QString::fromUtf8(PROFILE_ID), QStringLiteral("--did"),
                   QString::fromUtf8(DEVICE_ID), QStringLiteral("--no-config"), QStringLiteral("--dir"),
                   QString::fromStdString(work.string()), QStringLiteral("--jobs"), QString::number(scene.jobs)});
}

// A run to its end: its exit status, or -1 when it did not start, hung or was killed by a signal.
int run_to_end(const feedgrab_bench::BenchService &service, const Scene &scene, const fs::path &work, double &seconds)
{
    const auto start = std::chrono::steady_clock::now();
    QProcess process;
    start_ombriva(process, service, scene, work);
    if (!process.waitForStarted() || !process.waitForFinished(RUN_LIMIT_MS)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    seconds = feedgrab_bench::seconds_since(start);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The offset of the file's first byte that is not the served video's; its size when there is none.
std::int64_t first_wrong_byte(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string piece(feedgrab_bench::VIDEO_PIECE_BYTES, '\0');
    std::int64_t offset = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        const std::string_view served = feedgrab_bench::video_bytes(offset, got);
        const auto differ = std::mismatch(served.begin(), served.end(), piece.begin());
        if (differ.first != served.end())
            return offset + (differ.first - served.begin());
        offset += static_cast<std::int64_t>(got);
    }
    return offset;
}

// True when the file holds a block of HOLE_BYTES zero bytes at a multiple of it.
bool has_hole(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string block(HOLE_BYTES, '\0');
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())))
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }))
            return true;
    return false;
}

struct Tally {
    int rounds = 0;
    int parts_left = 0;       // kept parts that kills left
    int parts_past_a_gap = 0; // of them, those with bytes past their unbroken start
    int parts_counted = 0;    // of them, those whose note counts some bytes as whole
    int runs_failed = 0;      // runs to the end whose exit status was not 0
    int saved = 0;            // videos the runs to the end saved
    int whole = 0;            // of them, byte for byte the served ones
    int holes = 0;            // of them, with a hole
    int left_behind = 0;      // other files left in the author's folder
    std::vector<double> seconds;
};

void look_at_kill(const fs::path &folder, Tally &tally)
{
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(KEPT_PART_SUFFIX) || !entry.is_regular_file())
            continue;
        ++tally.parts_left;
        if (first_wrong_byte(entry.path()) < static_cast<std::int64_t>(entry.file_size()))
            ++tally.parts_past_a_gap;
        std::ifstream note(entry.path().string() + ".json");
        const nlohmann::json read = nlohmann::json::parse(note, nullptr, false);
        if (read.is_object() && read.contains("whole") && read["whole"].is_number_integer() &&
            read["whole"].get<std::int64_t>() > 0)
            ++tally.parts_counted;
    }
}

void look_at_end(const fs::path &folder, const Scene &scene, Tally &tally, int round)
{
    std::error_code error;
    int saved = 0;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !name.ends_with(".mp4")) {
            ++tally.left_behind;
            std::printf("   round %d: left behind: %s\n", round, name.c_str());
            continue;
        }
        ++saved;
        if (feedgrab_bench::video_is_whole(entry.path().string(), scene.layout.video_bytes)) {
            ++tally.whole;
            continue;
        }
        const bool hole = has_hole(entry.path());
        tally.holes += hole ? 1 : 0;
        std::printf("   round %d: %s is corrupt: first wrong byte at %lld of %lld%s\n", round, name.c_str(),
                    static_cast<long long>(first_wrong_byte(entry.path())), static_cast<long long>(entry.file_size()),
                    hole ? ", with a hole" : "");
    }
    tally.saved += saved;
    if (saved != scene.layout.videos())
        std::printf("   round %d: %d of %d videos saved\n", round, saved, scene.layout.videos());
}

void run_scene(const Scene &scene, int rounds, int clean_runs, std::mt19937_64 &random, const fs::path &base)
{
    feedgrab_bench::BenchService service;
    if (!service.start(scene.layout, scene.link))
        return;
    const fs::path work = base / scene.name / "work";
    const fs::path folder = work / "Downloads" / feedgrab_bench::AUTHOR;
    std::printf("\n== %s: %d video(s) of %.0f MiB, --jobs %d; every reply after %lld ms, ", scene.name,
                scene.layout.videos(), static_cast<double>(scene.layout.video_bytes) / static_cast<double>(MIB),
                scene.jobs, static_cast<long long>(scene.link.latency.count()));
    if (scene.link.rate > 0)
        std::printf("%.1f MB/s a connection\n", static_cast<double>(scene.link.rate) / 1e6);
    else
        std::printf("no bound on the rate\n");

    std::vector<double> clean;
    for (int run = 0; run < clean_runs; ++run) {
        double seconds = -1;
        const int status = run_to_end(service, scene, work, seconds);
        Tally ignored;
        look_at_end(folder, scene, ignored, 0);
        clean.push_back(status == 0 && ignored.whole == scene.layout.videos() ? seconds : -1);
        feedgrab_bench::remove_settled(base / scene.name);
    }
    const double whole_run = feedgrab_bench::median(clean);
    std::printf("   a clean run: %.3f s (median of %d)\n", whole_run, clean_runs);
    if (whole_run <= 0) {
        std::printf("   no clean run ended well: nothing to kill\n");
        return;
    }

    Tally tally;
    std::uniform_real_distribution<double> moment(0.0, whole_run);
    for (int round = 1; round <= rounds; ++round) {
        const double kill_at = moment(random);
        {
            QProcess killed;
            start_ombriva(killed, service, scene, work);
            if (!killed.waitForStarted()) {
                std::printf("   round %d: ombriva did not start\n", round);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(kill_at));
            killed.kill();
            killed.waitForFinished();
        }
        look_at_kill(folder, tally);
        double seconds = -1;
        const int status = run_to_end(service, scene, work, seconds);
        if (status != 0) {
            ++tally.runs_failed;
            std::printf("   round %d (killed at %.3f s): the run to the end exited with %d\n", round, kill_at, status);
        } else {
            tally.seconds.push_back(seconds);
        }
        look_at_end(folder, scene, tally, round);
        ++tally.rounds;
        feedgrab_bench::remove_settled(base / scene.name);
        std::fflush(stdout);
    }
    const int videos = tally.rounds * scene.layout.videos();
    std::printf("   %d rounds, each killed at a random moment within %.3f s\n", tally.rounds, whole_run);
    std::printf("   the kills left %d kept parts, %d of them with bytes past a gap, %d whose note counts bytes whole\n",
                tally.parts_left, tally.parts_past_a_gap, tally.parts_counted);
    std::printf("   the runs to the end: %d failed, %d of %d videos saved, %d byte for byte, %d corrupt (%d with a "
                "hole), %d files left behind; median %.3f s\n",
                tally.runs_failed, tally.saved, videos, tally.whole, tally.saved - tally.whole, tally.holes,
                tally.left_behind, feedgrab_bench::median(tally.seconds));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("ombriva feedgrab killed at a random moment, then run to the end: every video checked."));
    parser.addHelpOption();
    const QCommandLineOption scene_option(QStringLiteral("scene"), QStringLiteral("big or small (default: both)."),
                                          QStringLiteral("NAME"));
    const QCommandLineOption rounds_option(QStringLiteral("rounds"), QStringLiteral("Kills a scene (default 50)."),
                                           QStringLiteral("N"), QString::number(DEFAULT_ROUNDS));
    const QCommandLineOption clean_option(QStringLiteral("clean-runs"),
                                          QStringLiteral("Whole runs timed first (default 3)."), QStringLiteral("N"),
                                          QString::number(DEFAULT_CLEAN_RUNS));
    const QCommandLineOption seed_option(QStringLiteral("seed"),
                                         QStringLiteral("Seeds the moments of the kills (default: from the system)."),
                                         QStringLiteral("N"));
    const QCommandLineOption latency_option(QStringLiteral("latency-ms"),
                                            QStringLiteral("The wait before every reply, in place of each scene's."),
                                            QStringLiteral("MS"));
    const QCommandLineOption rate_option(QStringLiteral("rate"),
                                         QStringLiteral("Bytes a second a connection, in place of each scene's."),
                                         QStringLiteral("BYTES"));
    const QCommandLineOption program_option(QStringLiteral("program"),
                                            QStringLiteral("The ombriva to run (default: the one built beside)."),
                                            QStringLiteral("PATH"));
    parser.addOptions(
        {scene_option, rounds_option, clean_option, seed_option, latency_option, rate_option, program_option});
    parser.process(app);

    const int rounds = std::max(0, parser.value(rounds_option).toInt());
    const int clean_runs = std::max(1, parser.value(clean_option).toInt());
    if (parser.isSet(program_option))
        g_program = parser.value(program_option).toStdString();
    const std::uint64_t seed =
        parser.isSet(seed_option) ? parser.value(seed_option).toULongLong() : std::random_device{}();
    std::mt19937_64 random(seed);
    std::printf("%s, the kills seeded with %llu\n", g_program.c_str(), static_cast<unsigned long long>(seed));

    std::vector<Scene> chosen;
    const QStringList names = parser.values(scene_option);
    for (const Scene &scene : scenes())
        if (names.isEmpty() || names.contains(QString::fromUtf8(scene.name)))
            chosen.push_back(scene);
    if (chosen.empty() || chosen.size() < static_cast<std::size_t>(names.size())) {
        std::fprintf(stderr, "no such scene (see --help)\n");
        return 2;
    }
    for (Scene &scene : chosen) {
        if (parser.isSet(latency_option))
            scene.link.latency = std::chrono::milliseconds(std::max(0LL, parser.value(latency_option).toLongLong()));
        if (parser.isSet(rate_option))
            scene.link.rate = std::max(0LL, parser.value(rate_option).toLongLong());
    }

    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    for (const Scene &scene : chosen)
        run_scene(scene, rounds, clean_runs, random, base);
    return 0;
}
