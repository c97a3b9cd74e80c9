/*
 * Builds the message text and throws it as EDatabaseError; a null or unnamed component adds no
 * prefix.
 */
#include "framework/db/DBConsts.h"

#include "framework/classes/Classes.h"

namespace tarn {

void DatabaseError(const String& Message, const TComponent* Component) {
  if (Component != nullptr && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + ": " + Message);
  throw EDatabaseError(Message);
}

}  // namespace tarn
