/*
 * Counts a spent disk quota as no room, where EDQUOT exists.
 */
#include "outcome.h"

#include <cerrno>

namespace feedgrab {

bool out_of_room(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

} // namespace feedgrab
