#pragma once
// The trace hook interface is in hook/, below the engine; programs that
// include it by this path keep compiling.
#include "hook/TarnMonitorHook.h"
