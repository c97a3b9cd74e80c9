#pragma once
// The dataset components: the connection component (TMySQLDatabase) and the
// datasets built on it.
#include "datasets/TarnDbTables_Database.h"
#include "datasets/TarnDbTables_DataSet.h"
#include "datasets/TarnDbTables_Query.h"
#include "datasets/TarnDbTables_StoredProc.h"
#include "datasets/TarnDbTables_Table.h"
#include "datasets/TarnDbTables_UpdateObject.h"
#include "datasets/TarnDbTables_BlobStream.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
