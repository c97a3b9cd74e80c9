// TMacroQueryThread: a query dataset's open or execution on a background
// thread, its end and its error report on the main thread.
#include "framework/classes/Classes.h"
#include "services/TarnMacroQuery.h"

namespace tarn {

TMacroQueryThread::TMacroQueryThread(TMySQLDataSet* Data, TRunQueryMode RunMode, bool Prepare, bool CreateSuspended)
    : TThread(true), FData(Data), FMode(RunMode), FPrepare(Prepare) {
  FreeOnTerminate = true;
  // The framework's thread has no terminate step to override: its end runs
  // through OnTerminate, on the main thread.
  OnTerminate = [this](TThread*) { DoTerminate(); };
  FData->DisableControls();
  // Started here, once the whole object exists.
  if (!CreateSuspended) Start();
}

void TMacroQueryThread::Execute() {
  try {
    auto* macro = dynamic_cast<TTarnMacroQuery*>(FData);
    auto* query = dynamic_cast<TMySQLQuery*>(FData);
    if (FPrepare && FMode != rqExecDirect) {
      if (macro != nullptr)
        macro->Prepare();
      else if (query != nullptr)
        query->TMySQLDataSet::Prepare();
    }
    switch (FMode) {
      case rqOpen:
        FData->Open();
        break;
      case rqExecute:
        if (macro != nullptr)
          macro->ExecSQL();
        else if (query != nullptr)
          query->ExecSQL();
        else
          ModeError();
        break;
      case rqExecDirect:
        if (macro != nullptr)
          macro->ExecDirect();
        else
          ModeError();
        break;
    }
  } catch (...) {
    HandleException();
  }
}

void TMacroQueryThread::ModeError() { Abort(); }

void TMacroQueryThread::HandleException() { FException = std::current_exception(); }

void TMacroQueryThread::DoTerminate() {
  std::exception_ptr report;
  if (FException) {
    try {
      std::rethrow_exception(FException);
    } catch (const std::exception& e) {
      if (!IsSilentException(e)) report = FException;
    } catch (...) {
      // Not an exception object: nothing to show.
    }
  }
  try {
    if (report && ApplicationHandleException) ApplicationHandleException(report);
  } catch (...) {
    FData->EnableControls();
    throw;
  }
  FData->EnableControls();
}

}  // namespace tarn
