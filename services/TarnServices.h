#pragma once
// What the service components share: the database a component placed in the
// designer binds to.
#include "framework/classes/Classes.h"

namespace tarn {

class TMySQLDatabase;

// For a component in design mode with an owner: the last database of DBList
// owned by the same owner, else the last database of the list; nullptr
// otherwise.
TMySQLDatabase* DesignTimeDatabase(const TComponent* Component);

}  // namespace tarn
