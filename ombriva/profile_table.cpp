/*
 * Prints rows as an aligned text table: the cells are built first, then the widths are taken over
 * the heading and the rows, then the lines go to the console. The heading and the rows follow the
 * same two flags, so they have equal numbers of cells and one index serves cells and widths alike.
 */
#include "profile_table.h"

#include "ombriva/plain_text.h"

#include <algorithm>
#include <cstddef>

namespace ombriva {

namespace {

std::size_t code_points(const std::string &text)
{
    // A byte of the form 10xxxxxx continues a UTF-8 character and is not counted, so the two bytes
    // of "é" count as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

void print_table(Console &console, const std::vector<ProfileRow> &rows)
{
    // One row with the value brings its columns in for the whole table; rows without it show 0
    // there.
    const bool pending = std::any_of(rows.begin(), rows.end(), [](const ProfileRow &row) { return row.pending; });
    const bool hooks = std::any_of(rows.begin(), rows.end(), [](const ProfileRow &row) { return row.hooks_failed; });
    std::vector<std::vector<std::string>> cells = {{"profile", "author folder", "saved", "skipped", "failed"}};
    if (pending)
        cells.front().insert(cells.front().end(), {"retried", "still failing"});
    if (hooks)
        cells.front().emplace_back("hooks failed");
    cells.front().emplace_back("result");
    for (const ProfileRow &row : rows) {
        std::vector<std::string> &line = cells.emplace_back(
            std::vector<std::string>{row.profile, visible_text(row.folder), std::to_string(row.saved),
                                     std::to_string(row.skipped), std::to_string(row.failed)});
        if (pending) {
            const PendingCells cells_of_row = row.pending.value_or(PendingCells{});
            line.insert(line.end(), {std::to_string(cells_of_row.retried), std::to_string(cells_of_row.still_failing)});
        }
        if (hooks)
            line.push_back(std::to_string(row.hooks_failed.value_or(0)));
        line.push_back(row.result);
    }
    // The index of the column before the result: 6 headings give 4, "failed"; all 9 give 7, "hooks
    // failed".
    const std::size_t last_count = cells.front().size() - 2;
    std::vector<std::size_t> widths(cells.front().size(), 0);
    for (const auto &line : cells)
        for (std::size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], code_points(line[i]));
    for (const auto &line : cells) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::string padding(widths[i] - code_points(line[i]), ' ');
            // Counts to the right, words to the left.
            const bool count = i >= 2 && i <= last_count;
            // The last column gets no padding, so a short result leaves no run of spaces at the
            // end of its line.
            text += count ? padding + line[i] : line[i] + (i + 1 < line.size() ? padding : std::string());
            if (i + 1 < line.size())
                text += "  ";
        }
        console.plain(text);
    }
}

} // namespace ombriva
