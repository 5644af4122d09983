#pragma once

// What the tables of options of all three commands say together: the options that the config file may set
// for at least one of them, which a line before the file's first section may name.

#include <QString>

#include <set>

namespace ombriva {

// The long names of the options that some command's section of the config file may set.
const std::set<QString> &config_option_names();

} // namespace ombriva
