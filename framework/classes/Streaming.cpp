#include "framework/classes/Streaming.h"

namespace tarn {

void TComponent::WriteState(TWriter* Writer) { Writer->WriteData(this); }

}  // namespace tarn
