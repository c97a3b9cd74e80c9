/*
 * Searches a snapshot of the database list from its end, so that among several databases sharing
 * the component's owner the last one wins.
 */
#include "services/TarnServices.h"

#include "datasets/TarnDbTables.h"

namespace tarn {

TMySQLDatabase* DesignTimeDatabase(const TComponent* Component) {
  if (Component == nullptr || Component->Owner() == nullptr ||
      !Component->ComponentState().Contains(csDesigning))
    return nullptr;
  const std::vector<TMySQLDatabase*> list = DBList().Snapshot();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->Owner() == Component->Owner()) return *it;
  return list.empty() ? nullptr : list.back();
}

}  // namespace tarn
