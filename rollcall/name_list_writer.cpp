#include "name_list_writer.h"

#include "rollcall/count_parsing.h"

#include <QFile>
#ifdef _WIN32
#include <QSaveFile>
#endif

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace rollcall {

namespace {

// Lines are gathered and written in pieces of about this many bytes.
constexpr std::size_t WRITE_CHUNK = std::size_t{1} << 20;
// Names drawn in one piece on one thread.
constexpr long long PIECE = PROGRESS_EVERY;
constexpr std::size_t MAX_DRAW_THREADS = 6;
// Links followed before the path is taken as it stands, as the system does.
constexpr int MAX_LINKS = 40;

#ifdef _WIN32
QString q_path(const fs::path &file)
{
    return QString::fromStdWString(file.native());
}
#endif

// The file that `file` names once every link on its last step is followed; it need not exist.
// Where the link at `file` leads, or nothing when `file` is no link.
std::optional<fs::path> link_target(const fs::path &file)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(file, ec)))
        return std::nullopt;
    const fs::path next = fs::read_symlink(file, ec);
    if (ec)
        return std::nullopt;
    return next.is_absolute() ? next : file.parent_path() / next;
}

fs::path followed(fs::path file)
{
    for (int hop = 0; hop < MAX_LINKS; ++hop) {
        const std::optional<fs::path> next = link_target(file);
        if (!next)
            break;
        file = *next;
    }
    return file;
}

#ifndef _WIN32
QString system_error(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

bool digits_only(const std::string &text)
{
    return !text.empty() && text.size() < 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A folder of this process's open descriptors: /proc/<pid>/fd or /proc/<pid>/task/<tid>/fd (which /dev/fd,
// /proc/self/fd and /proc/thread-self/fd lead to), or /dev/fd where it is a folder of its own.
bool descriptor_folder(const fs::path &folder)
{
    if (folder == "/dev/fd")
        return true;
    if (folder.filename() != "fd")
        return false;
    const fs::path own = fs::path("/proc") / std::to_string(getpid());
    const fs::path above = folder.parent_path();
    return above == own || (above.parent_path().filename() == "task" && above.parent_path().parent_path() == own);
}

// The descriptor of this process that `file` names, through any links on the way (/dev/stdout, /dev/fd/5,
// /proc/self/fd/1), or nothing.
std::optional<int> own_descriptor(fs::path file)
{
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        std::error_code ec;
        const fs::path folder = fs::canonical(file.has_parent_path() ? file.parent_path() : fs::path("."), ec);
        const std::string name = file.filename().string();
        if (!ec && descriptor_folder(folder) && digits_only(name))
            return std::stoi(name);
        const std::optional<fs::path> next = link_target(file);
        if (!next)
            break;
        file = *next;
    }
    return std::nullopt;
}

// A new file beside `file` that takes its place on commit() and is removed otherwise, so that `file` holds its
// earlier content or the whole new one. Paths are the system's bytes, which QSaveFile cannot keep when they are not
// UTF-8.
class ReplacingFile {
public:
    explicit ReplacingFile(fs::path file) : m_file(std::move(file)) {}
    ~ReplacingFile()
    {
        if (m_open) {
            m_device.close();
            ::unlink(m_temporary.c_str());
        }
    }
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    QFile &device() { return m_device; }

    // Empty, or the system's reason why no temporary file could be made.
    QString open()
    {
        struct stat earlier {};
        const bool replaces = ::stat(m_file.c_str(), &earlier) == 0;
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> letter(0, 25);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string suffix = ".";
            for (int i = 0; i < 6; ++i)
                suffix += static_cast<char>('a' + letter(random));
            m_temporary = m_file;
            m_temporary += suffix;
            // The system's umask applies to a new file; a replaced one keeps its permissions.
            const int fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return system_error(errno);
            if (replaces)
                (void)::fchmod(fd, earlier.st_mode & 07777);
            m_device.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
            m_open = true;
            return {};
        }
        return system_error(EEXIST);
    }

    // Empty once the file is in its place; otherwise why not (the temporary file is then removed).
    QString commit()
    {
        int error = ::fsync(m_device.handle()) == 0 ? 0 : errno;
        m_device.close();
        if (error == 0 && ::rename(m_temporary.c_str(), m_file.c_str()) != 0)
            error = errno;
        if (error != 0) {
            ::unlink(m_temporary.c_str());
            m_open = false;
            return system_error(error);
        }
        m_open = false;
        return {};
    }

private:
    fs::path m_file;
    fs::path m_temporary;
    QFile m_device;
    bool m_open = false;
};
#endif

// One piece of the list: the random source as it stands at the piece's first line, and its lines out.
struct Piece {
    explicit Piece(const rosterpick::UniformSource &start) : uniform(start) {}
    rosterpick::UniformSource uniform;
    std::vector<double> draws;
    std::size_t names = 0;
    std::string text;
    std::size_t done = 0;
    std::string failure;
};

void draw_piece(rosterpick::Gender gender, Piece &piece)
{
    piece.draws.resize(2 * piece.names);
    for (double &u : piece.draws)
        u = piece.uniform();
    piece.done = rosterpick::process_picker().append_full_names(gender, piece.draws.data(), piece.names, LINE_END,
                                                                piece.text, piece.failure);
}

std::size_t draw_threads()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_DRAW_THREADS);
}

// The picker's names: the draws are taken from one source in the order of the lines, pieces of the list are drawn
// on several threads, and written in order as they are done. False when a write failed.
template <typename WriteText>
bool write_drawn_names(long long count, const NameListOptions &options, const WriteText &write_text,
                       NameListOutcome &outcome)
{
    rosterpick::UniformSource uniform =
        options.seed ? rosterpick::UniformSource(*options.seed) : rosterpick::UniformSource::from_system();
    const rosterpick::Gender gender = options.gender;
    const std::size_t in_flight = 2 * draw_threads();
    std::deque<std::future<std::shared_ptr<Piece>>> running;
    long long handed_out = 0;
    const auto hand_out = [&] {
        auto piece = std::make_shared<Piece>(uniform);
        piece->names = static_cast<std::size_t>(std::min<long long>(PIECE, count - handed_out));
        // Skipping the piece's draws costs less than making them; the piece makes them on its thread.
        uniform.discard(2 * piece->names);
        handed_out += static_cast<long long>(piece->names);
        const auto work = [gender, piece] {
            draw_piece(gender, *piece);
            return piece;
        };
        try {
            running.push_back(std::async(std::launch::async, work));
        } catch (const std::system_error &) {
            // No thread to be had: this piece is drawn here when its turn comes.
            running.push_back(std::async(std::launch::deferred, work));
        }
    };
    const auto stopped = [&] { return options.stop != nullptr && options.stop->load(std::memory_order_relaxed); };
    while (handed_out < count || !running.empty()) {
        while (handed_out < count && running.size() < in_flight && !stopped())
            hand_out();
        if (running.empty()) {
            // Only a stop leaves names that were never handed out.
            if (handed_out < count)
                outcome.end = RunEnd::Stopped;
            break;
        }
        const std::shared_ptr<Piece> piece = running.front().get();
        running.pop_front();
        // A piece is about a megabyte: written as it stands.
        if (!write_text(piece->text))
            return false;
        outcome.written += static_cast<long long>(piece->done);
        if (piece->done < piece->names) {
            outcome.end = RunEnd::PickerFailed;
            outcome.error = QString::fromStdString(piece->failure);
            return true;
        }
        if (options.progress && outcome.written < count)
            options.progress(outcome.written);
        if (stopped()) {
            outcome.end = RunEnd::Stopped;
            return true;
        }
    }
    return true;
}

} // namespace

NameListOutcome write_name_list(QIODevice &out, long long count, const NameListOptions &options)
{
    NameListOutcome outcome;
    std::string pending;
    pending.reserve(2 * WRITE_CHUNK);
    const auto write_text = [&](std::string_view text) {
        // A short write is retried with the rest: only the write that takes nothing reports the system's reason.
        while (!text.empty()) {
            const qint64 written = out.write(text.data(), static_cast<qint64>(text.size()));
            if (written <= 0) {
                outcome.end = RunEnd::WriteFailed;
                outcome.error = out.errorString();
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    };
    const auto write_pending = [&] {
        if (!write_text(pending))
            return false;
        pending.clear();
        return true;
    };

    if (options.names) {
        for (long long line = 0; line < count; ++line) {
            if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
                outcome.end = RunEnd::Stopped;
                break;
            }
            try {
                pending += options.names();
            } catch (const std::exception &error) {
                outcome.end = RunEnd::PickerFailed;
                outcome.error = QString::fromUtf8(error.what());
                break;
            }
            pending += LINE_END;
            ++outcome.written;
            if (pending.size() >= WRITE_CHUNK && !write_pending())
                return outcome;
            if (options.progress && outcome.written % PROGRESS_EVERY == 0 && outcome.written < count)
                options.progress(outcome.written);
        }
    } else if (!write_drawn_names(count, options, write_text, outcome)) {
        return outcome;
    }
    if (!write_pending())
        return outcome;
    if (options.progress)
        options.progress(outcome.written);
    return outcome;
}

NameListOutcome write_name_list(const fs::path &target, long long count, const NameListOptions &options)
{
#ifndef _WIN32
    if (const std::optional<int> descriptor = own_descriptor(target)) {
        // Written through the descriptor as the shell set it up (its place, its appending), never truncated.
        const int copy = ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return {RunEnd::CannotOpen, 0, system_error(errno)};
        QFile direct;
        direct.open(copy, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        return write_name_list(direct, count, options);
    }
#endif
    const fs::path file = followed(target);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        // A terminal, a pipe or a device cannot be replaced whole: write to it as it is, without truncating it.
#ifndef _WIN32
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return {RunEnd::CannotOpen, 0, system_error(errno)};
        QFile direct;
        direct.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
#else
        QFile direct(q_path(file));
        if (!direct.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return {RunEnd::CannotOpen, 0, direct.errorString()};
#endif
        return write_name_list(direct, count, options);
    }

#ifndef _WIN32
    ReplacingFile save(file);
    if (QString error = save.open(); !error.isEmpty())
        return {RunEnd::CannotOpen, 0, error};
    NameListOutcome outcome = write_name_list(save.device(), count, options);
    if (outcome.end == RunEnd::WriteFailed || outcome.end == RunEnd::Stopped)
        return outcome; // the temporary file goes with `save`
    if (QString error = save.commit(); !error.isEmpty()) {
        outcome.end = RunEnd::WriteFailed;
        outcome.error = error;
    }
    return outcome;
#else
    QSaveFile save(q_path(file));
    if (!save.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {RunEnd::CannotOpen, 0, save.errorString()};
    NameListOutcome outcome = write_name_list(save, count, options);
    if (outcome.end == RunEnd::WriteFailed || outcome.end == RunEnd::Stopped) {
        save.cancelWriting();
        return outcome; // the temporary file goes with `save`
    }
    if (!save.commit()) {
        outcome.end = RunEnd::WriteFailed;
        outcome.error = save.errorString();
    }
    return outcome;
#endif
}

RunEnd write_name_list(const fs::path &file, const QString &count_text, const NameSource &next_name)
{
    const std::optional<long long> count = parse_count(count_text);
    if (!count)
        return RunEnd::BadCount;
    NameListOptions options;
    options.names = next_name;
    return write_name_list(file, *count, options).end;
}

} // namespace rollcall
