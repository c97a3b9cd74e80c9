// A program that includes only the two umbrella headers sees every runtime
// component: the build fails here when a component's header drops out of them.
#include "datasets/TarnDbTables.h"
#include "services/TarnServices.h"

namespace {

template <typename... T>
constexpr bool AllComplete = ((sizeof(T) > 0) && ...);

static_assert(AllComplete<tarn::TMySQLDatabase, tarn::TMySQLTable, tarn::TMySQLQuery, tarn::TMySQLStoredProc,
                          tarn::TMySQLUpdateSQL, tarn::TMySQLBlobStream, tarn::TTarnDirectQuery,
                          tarn::TTarnMacroQuery, tarn::TMacroQueryThread, tarn::TTarnMonitor, tarn::TTarnDump,
                          tarn::TTarnBatchExecute, tarn::TTarnTools>);

}  // namespace
