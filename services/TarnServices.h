#pragma once
// What the service components share: the database a component placed in the
// designer binds to. Also the one include that brings every service
// component to a program.
#include "framework/classes/Classes.h"
#include "monitor/TarnMonitor.h"
#include "services/TarnBatch.h"
#include "services/TarnDirectQuery.h"
#include "services/TarnDump.h"
#include "services/TarnMacroQuery.h"
#include "services/TarnTools.h"

namespace tarn {

class TMySQLDatabase;

// For a component in design mode with an owner: the last database of DBList
// owned by the same owner, else the last database of the list; nullptr
// otherwise.
TMySQLDatabase* DesignTimeDatabase(const TComponent* Component);

}  // namespace tarn
