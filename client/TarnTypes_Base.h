#pragma once
// Records, handles, enumerations, status texts and resource strings of the
// shared-types module (included by TarnTypes.h).
#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"
