/*
 * Draws random names from the frequency lists and offers them through one picker shared by the
 * process. A uniform value in [0, 1) is scaled by DRAW_RANGE and handed to a ListIndex, which
 * appends the name it falls on. Picker resolves its three keyed lists at construction and opens
 * lists for other paths on demand, keeping each under its absolute path. Single draws lock and
 * check a list each time, while append_full_names() holds both lists for a whole batch. The data
 * folder is looked for beside the program first, then at the installed place, and settled once.
 */
#include "rosterpick.h"

#include "rollcall/rosterpick/change_watcher.h"
#include "rollcall/rosterpick/list_index.h"

#include <QString>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <array>
#include <random>

namespace fs = std::filesystem;

namespace rosterpick {

namespace {

// Worked out on the first call and kept. An empty path means the system did not tell, and the data
// folder is then looked for relative to the working directory.
const fs::path &program_folder()
{
    static const fs::path folder = [] {
#ifdef _WIN32
        std::wstring exe(32768, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        exe.resize(length);
        return length == 0 ? fs::path() : fs::path(exe).parent_path();
#elif defined(__APPLE__)
        std::string exe(4096, '\0');
        auto size = static_cast<uint32_t>(exe.size());
        if (_NSGetExecutablePath(exe.data(), &size) != 0)
            return fs::path();
        std::error_code ec;
        // c_str() ends at the first null character, which drops the unused rest of the buffer.
        // canonical() resolves links, so a program started through a link finds the folder beside
        // the real file.
        const fs::path resolved = fs::canonical(exe.c_str(), ec);
        return ec ? fs::path() : resolved.parent_path();
#else
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? fs::path() : exe.parent_path();
#endif
    }();
    return folder;
}

std::mt19937_64 system_seeded_engine()
{
    std::random_device device;
    std::array<std::uint32_t, 8> words{};
    // std::ref is needed because std::generate takes its generator by value and a random_device
    // cannot be copied. The eight words give the engine 256 bits of seed rather than the 32 of a
    // single one.
    std::generate(words.begin(), words.end(), std::ref(device));
    std::seed_seq seed(words.begin(), words.end());
    return std::mt19937_64(seed);
}

bool is_ascii(std::string_view text)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

// Filled during static initialisation. full_path() keeps its folder in a function-local static, so
// it is ready whenever it is called. The keys must match those the Picker constructor looks up.
const std::map<std::string, fs::path> FILES = {
    {"first:male", full_path("dist.male.first")},
    {"first:female", full_path("dist.female.first")},
    {"last", full_path("dist.all.last")},
};

fs::path data_folder_for(const fs::path &program_folder)
{
    const fs::path beside = program_folder / "rosterpick";
    std::error_code ec;
    if (fs::is_directory(beside, ec))
        return beside;
    const fs::path installed = (program_folder / ROSTERPICK_INSTALLED_FOLDER).lexically_normal();
    if (fs::is_directory(installed, ec))
        return installed;
    // With neither folder present the path beside the program is returned anyway, so the failure
    // of a later draw names that place.
    return beside;
}

fs::path full_path(std::string_view filename)
{
    static const fs::path folder = data_folder_for(program_folder());
    return folder / filename;
}

// All threads share one engine, and advancing it changes its state, hence the lock around each
// draw.
double process_uniform()
{
    static std::mutex mutex;
    static std::mt19937_64 engine = system_seeded_engine();
    std::lock_guard lock(mutex);
    return unit_from_bits(engine());
}

UniformSource UniformSource::from_system()
{
    return UniformSource(system_seeded_engine());
}

// Only the very first character becomes upper case: "MCDONALD" gives "Mcdonald" and "o'brien"
// gives "O'brien". Outside ASCII the result may differ in byte length from the input, so callers
// must not assume equal sizes.
std::string capitalised(std::string_view name)
{
    if (name.empty())
        return {};
    if (is_ascii(name)) {
        // ASCII by arithmetic: the C library's case mapping follows the process locale.
        std::string out(name);
        for (std::size_t i = 0; i < out.size(); ++i) {
            char &c = out[i];
            if (i == 0 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (i > 0 && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // A character outside the basic plane takes two UTF-16 units; both go into the head so that
    // the pair is not split.
    const qsizetype head = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return (text.left(head).toUpper() + text.mid(head).toLower()).toStdString();
}

// The watcher has to exist before the lists, because list_for() registers each new list with it.
// Without a watcher the lists compare themselves with their files instead. A key absent from the
// map is no error here; list_for_key() reports it when a draw needs that list.
Picker::Picker(std::map<std::string, fs::path> files, Uniform uniform, Freshness freshness)
    : m_files(std::move(files)), m_uniform(std::move(uniform))
{
    if (freshness == Freshness::Watch)
        m_watcher = ChangeWatcher::create();
    for (auto [key, slot] : {std::pair{"first:male", &m_first_male}, std::pair{"first:female", &m_first_female},
                             std::pair{"last", &m_last}}) {
        if (const auto found = m_files.find(key); found != m_files.end())
            *slot = &list_for(found->second);
    }
}

Picker::~Picker()
{
    // The watcher thread points into the lists: stop it first.
    m_watcher.reset();
}

// Finds or creates the list for a path. Creation does not read the file, so a missing one fails at
// the first draw. The lists are held by pointer, so a returned reference stays valid as m_lists
// grows.
ListIndex &Picker::list_for(const fs::path &filename)
{
    // Keyed by the absolute path, so that a relative name follows the working directory.
    std::error_code ec;
    // Normalising makes "a/../b" and "b" share one list. If no absolute path can be formed, the
    // name as given is the key.
    const fs::path absolute = fs::absolute(filename, ec).lexically_normal();
    const fs::path &key = ec ? filename : absolute;
    std::lock_guard lock(m_lists_mutex);
    auto &slot = m_lists[key];
    if (!slot) {
        slot = std::make_unique<ListIndex>(key);
        if (m_watcher)
            m_watcher->watch(key, slot->watch_state());
    }
    return *slot;
}

ListIndex &Picker::list_for_key(ListIndex *list, std::string_view key)
{
    if (list == nullptr)
        throw PickError("no name list for \"" + std::string(key) + "\"");
    return *list;
}

// The uniform value is taken before the list is locked: 0.5 becomes a draw at 45.
void Picker::draw(ListIndex &list, bool capitalise, std::string &out)
{
    const double x = m_uniform() * DRAW_RANGE;
    list.pick(x, capitalise, out);
}

ListIndex &Picker::first_list(Gender gender)
{
    return gender == Gender::Male ? list_for_key(m_first_male, "first:male")
                                  : list_for_key(m_first_female, "first:female");
}

// Takes its two uniform values from the caller and leaves m_uniform alone, so equal values on
// unchanged lists give equal names. If the last name fails, the first name and the space are
// already in `out`.
void Picker::append_full_name(Gender gender, double u_first, double u_last, std::string &out)
{
    first_list(gender).pick(u_first * DRAW_RANGE, true, out);
    out += ' ';
    list_for_key(m_last, "last").pick(u_last * DRAW_RANGE, true, out);
}

void Picker::draw_first_name(std::string_view gender, std::string &out)
{
    // Any text other than "male" or "female" lets chance decide, which uses up one more uniform
    // value before the name's own. The short circuit keeps a given gender from consuming it.
    const bool male = gender == "male" || (gender != "female" && m_uniform() < 0.5);
    draw(first_list(male ? Gender::Male : Gender::Female), true, out);
}

std::string Picker::get_name(const fs::path &filename)
{
    std::string name;
    draw(list_for(filename), false, name);
    return name;
}

std::string Picker::get_first_name(std::string_view gender)
{
    std::string name;
    draw_first_name(gender, name);
    return name;
}

std::string Picker::get_last_name()
{
    std::string name;
    draw(list_for_key(m_last, "last"), true, name);
    return name;
}

// The order of draws is gender if open, first name, last name; changing it would change the names
// a given sequence of uniform values leads to.
std::string Picker::get_full_name(std::string_view gender)
{
    std::string name;
    draw_first_name(gender, name);
    name += ' ';
    draw(list_for_key(m_last, "last"), true, name);
    return name;
}

// `u` must hold 2 * count values, a first and a last one for each name. Returns the number of
// whole lines appended; on a PickError the unfinished line is removed and `error` is set,
// otherwise `error` is left alone. If the 70th name fails, 69 lines remain and 69 is returned.
std::size_t Picker::append_full_names(Gender gender, const double *u, std::size_t count, std::string_view line_end,
                                      std::string &out, std::string &error)
{
    // Lines are found a group at a time, so that the memory reads of many draws overlap.
    constexpr std::size_t GROUP = 64;
    std::size_t done = 0;
    std::size_t line_start = out.size();
    try {
        ListIndex &first = first_list(gender);
        ListIndex &last = list_for_key(m_last, "last");
        // Held until the batch ends, because the line numbers from locate() mean nothing once a
        // list is read again. A reload wanted by another thread waits that long.
        const std::shared_lock first_lock = first.hold();
        std::shared_lock<std::shared_mutex> last_lock;
        // Both keys may name the same file and so the same list, and one thread must not lock a
        // shared_mutex it already holds.
        if (&last != &first)
            last_lock = last.hold();
        std::array<std::size_t, GROUP> first_lines{};
        std::array<std::size_t, GROUP> last_lines{};
        while (done < count) {
            const std::size_t group = std::min(GROUP, count - done);
            // For 150 names the groups are 64, 64 and 22; the second starts at u + 128.
            const double *pair = u + 2 * done;
            for (std::size_t i = 0; i < group; ++i) {
                first_lines[i] = first.locate(pair[2 * i] * DRAW_RANGE);
                last_lines[i] = last.locate(pair[2 * i + 1] * DRAW_RANGE);
            }
            for (std::size_t i = 0; i < group; ++i) {
                // Remembered before each name, so that the handler below cuts off just the line
                // that failed.
                line_start = out.size();
                first.append_line(first_lines[i], true, out);
                out += ' ';
                last.append_line(last_lines[i], true, out);
                out += line_end;
                ++done;
            }
        }
    } catch (const PickError &failure) {
        out.resize(line_start);
        error = failure.what();
    }
    return done;
}

// Built on the first call, which copies FILES, and shared by the free functions below, so each
// list is loaded once for all of them.
Picker &process_picker()
{
    static Picker picker(FILES);
    return picker;
}

std::string get_name(const fs::path &filename)
{
    return process_picker().get_name(filename);
}

std::string get_first_name(std::string_view gender)
{
    return process_picker().get_first_name(gender);
}

std::string get_last_name()
{
    return process_picker().get_last_name();
}

std::string get_full_name(std::string_view gender)
{
    return process_picker().get_full_name(gender);
}

} // namespace rosterpick
