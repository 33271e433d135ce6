// Lets a long sequence (park, aim) end early: a newer command for the same
// launcher, a lost connection, the daemon's end.
#pragma once

#include "Wait.h"

namespace bridge {

using Cancellation = korvel::tools::CancellableWait;

} // namespace bridge
