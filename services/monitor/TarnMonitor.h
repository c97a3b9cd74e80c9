#pragma once
// The trace monitor is in monitor/, beside the datasets; programs that
// include it by this path keep compiling.
#include "monitor/TarnMonitor.h"
