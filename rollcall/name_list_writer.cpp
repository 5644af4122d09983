#include "name_list_writer.h"

#include "count_parsing.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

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

QString q_path(const fs::path &file)
{
#ifdef _WIN32
    return QString::fromStdWString(file.native());
#else
    return QFile::decodeName(file.c_str());
#endif
}

// The file that `file` names once every link on its last step is followed; it need not exist.
fs::path followed(fs::path file)
{
    for (int hop = 0; hop < MAX_LINKS; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(file, ec)))
            break;
        const fs::path next = fs::read_symlink(file, ec);
        if (ec)
            break;
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    return file;
}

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
    const fs::path file = followed(target);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        // A terminal, a pipe or a device cannot be replaced whole: write to it as it is.
        QFile direct(q_path(file));
        if (!direct.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return {RunEnd::CannotOpen, 0, direct.errorString()};
        return write_name_list(direct, count, options);
    }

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
