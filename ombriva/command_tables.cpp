#include "command_tables.h"

#include "ombriva/addrlens_command.h"
#include "ombriva/feedgrab_command.h"
#include "ombriva/rollcall_command.h"

#include <algorithm>

namespace ombriva {

const std::set<QString> &config_option_names()
{
    static const std::set<QString> names = [] {
        // The tables only: their reads are never run.
        FeedgrabOptions feedgrab;
        RollcallOptions rollcall;
        AddrlensOptions addrlens;
        std::set<QString> found;
        for (const Command &command :
             {feedgrab_command(feedgrab), rollcall_command(rollcall), addrlens_command(addrlens)}) {
            for (const CommandOption &option : command.options) {
                const auto long_name = std::find_if(option.names.begin(), option.names.end(),
                                                    [](const QString &name) { return name.size() > 1; });
                if (option.settable && long_name != option.names.end())
                    found.insert(*long_name);
            }
        }
        return found;
    }();
    return names;
}

} // namespace ombriva
