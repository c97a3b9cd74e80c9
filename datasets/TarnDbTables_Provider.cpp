// TMySQLDataSet: the framework's provider support. Flag 10 of the
// connection-use flags holds the connection while a provider works on it.
#include <algorithm>
#include <memory>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"

namespace tarn {

namespace {

constexpr Integer ProviderFlag = 10;

// Flag 10 back to its state before, however the scope ends.
class TProviderUse {
 public:
  explicit TProviderUse(TMySQLDataSet* DataSet) : FDataSet(DataSet), FPrevious(DataSet->SetDBFlag(ProviderFlag, true)) {}
  ~TProviderUse() {
    try {
      FDataSet->SetDBFlag(ProviderFlag, FPrevious);
    } catch (...) {
    }
  }
  TProviderUse(const TProviderUse&) = delete;
  TProviderUse& operator=(const TProviderUse&) = delete;

 private:
  TMySQLDataSet* FDataSet;
  bool FPrevious;
};

// A query on DataSet's database with SQL, '?' placeholders and a copy of Params.
std::unique_ptr<TMySQLQuery> TemporaryQuery(TMySQLDataSet* DataSet, const String& SQL, TParams* Params) {
  auto q = std::make_unique<TMySQLQuery>(nullptr);
  q->SetDatabase(DataSet->Database());
  q->SetParamsPlaceholderKind(mppkQuestionMark);
  q->SQL()->SetText(SQL);
  if (Params != nullptr) q->SetParamsList(Params);
  return q;
}

}  // namespace

void TMySQLDataSet::PSStartTransaction() {
  SetDBFlag(ProviderFlag, true);
  try {
    Database()->StartTransaction();
  } catch (...) {
    SetDBFlag(ProviderFlag, false);
    throw;
  }
}

void TMySQLDataSet::PSEndTransaction(bool Commit) {
  // The flag goes also when the commit fails: the connection is not held
  // for ever.
  try {
    CheckDatabase();
    Database()->ClearStatements();
    if (Commit)
      Database()->Commit();
    else
      Database()->Rollback();
  } catch (...) {
    SetDBFlag(ProviderFlag, false);
    throw;
  }
  SetDBFlag(ProviderFlag, false);
}

bool TMySQLDataSet::PSInTransaction() {
  if (Database() == nullptr || !Database()->Connected()) return false;
  TProviderUse use(this);
  return Database()->InTransaction();
}

bool TMySQLDataSet::PSIsSQLBased() {
  TProviderUse use(this);
  return true;
}

std::unique_ptr<EUpdateError> TMySQLDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  if (E) {
    try {
      std::rethrow_exception(E);
    } catch (EMySQLDatabaseError& e) {
      return std::make_unique<EUpdateError>(e.Message(), String(), e.ErrorCode(),
                                            Prev != nullptr ? Prev->ErrorCode() : 0, E);
    } catch (...) {
    }
  }
  return TDataSet::PSGetUpdateException(E, Prev);
}

void TMySQLDataSet::PSReset() {
  TDataSet::PSReset();
  if (FHandle != nullptr && !Bof()) First();
}

Integer TMySQLDataSet::PSExecuteStatement(const String& SQL, TParams* Params) {
  TProviderUse use(this);
  if (Params != nullptr) {
    std::unique_ptr<TMySQLQuery> q = TemporaryQuery(this, SQL, Params);
    q->ExecSQL();
    return q->RowsAffected();
  }
  return static_cast<Integer>(Database()->Execute(SQL, nullptr, false));
}

Integer TMySQLDataSet::PSExecuteStatement(const String& SQL, TParams* Params, TDataSet*& ResultSet) {
  TProviderUse use(this);
  ResultSet = nullptr;
  std::unique_ptr<TMySQLQuery> q = TemporaryQuery(this, SQL, Params);
  q->Open();
  const Integer n = std::max(q->RowsAffected(), q->RecordCount());
  ResultSet = q.release();
  return n;
}

}  // namespace tarn
