#pragma once
// Value conversions and comparisons of the shared-types module (included by TarnTypes.h).
