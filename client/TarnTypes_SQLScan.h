#pragma once
// SQL text scanning of the shared-types module (included by TarnTypes.h).
