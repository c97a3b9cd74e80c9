#pragma once
// Shared vocabulary of the engine and the dataset components.

#include "framework/rtl/Sets.h"

#include "client/TarnTypes_SQLScan.h"
#include "client/TarnTypes_Convert.h"
