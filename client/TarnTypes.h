#pragma once
// Shared vocabulary of the engine and the dataset components: records, handles,
// enumerations, status texts and resource strings; SQL scanning; conversions.

#include "client/TarnTypes_Base.h"
#include "client/TarnTypes_SQLScan.h"
#include "client/TarnTypes_Convert.h"
