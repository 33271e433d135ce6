/*
 * Gives each result the word it is reported by. Invalid leaves the switch for the last return,
 * which also catches a value outside the enum.
 */
#include "LauncherSide.h"

namespace bridge {

const char* ResultWord(Result result)
{
    switch (result) {
    case Result::Delivered:
        return "delivered";
    case Result::NoSuchLauncher:
        return "no-such-launcher";
    case Result::Busy:
        return "busy";
    case Result::NoPermission:
        return "no-permission";
    case Result::Gone:
        return "gone";
    case Result::Superseded:
        return "superseded";
    case Result::Cancelled:
        return "cancelled";
    case Result::Invalid:
        break;
    }
    return "invalid";
}

} // namespace bridge
