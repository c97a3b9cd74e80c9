#include "design/TarnConnFrm.h"

#include <memory>

#include "datasets/TarnDbTables.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

struct TFreeComponent {
  void operator()(TComponent* C) const { FreeOwnedComponent(C); }
};

TComboBoxModel* SimpleEdit(TComboBoxModel* C) {
  C->SetStyle(csSimple);
  return C;
}

}  // namespace

TConnectionForm::TConnectionForm() {
  SetName("TCONNECTIONFORM");
  SetCaption(SConnCaption);
  SetSize(330, 230);
  SetFixedSize(true);
  HostLabel = Add<TLabelModel>("HostLabel", SConnHost);
  HostEdit = SimpleEdit(Add<TComboBoxModel>("HostEdit"));
  PortLabel = Add<TLabelModel>("PortLabel", SConnPort);
  PortEdit = SimpleEdit(Add<TComboBoxModel>("PortEdit"));
  UserLabel = Add<TLabelModel>("UserLabel", SConnUser);
  UserEdit = SimpleEdit(Add<TComboBoxModel>("UserEdit"));
  PasswordLabel = Add<TLabelModel>("PasswordLabel", SConnPassword);
  PasswordEdit = SimpleEdit(Add<TComboBoxModel>("PasswordEdit"));
  PasswordEdit->SetMasked(true);
  DatabaseLabel = Add<TLabelModel>("DatabaseLabel", SConnDatabase);
  DatabaseEdit = Add<TComboBoxModel>("DatabaseEdit");
  GetDatabasesButton = Add<TButtonModel>("GetDatabasesButton", SConnGetDatabases);
  GetDatabasesButton->OnClick = [this](TControlModel*) { GetDatabasesButtonClick(); };
  OkButton = Add<TButtonModel>("OkButton", SConnOk);
  OkButton->SetModalResult(mrOk);
  OkButton->SetDefault(true);
  CancelButton = Add<TButtonModel>("CancelButton", SConnCancel);
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetCancel(true);
  HostLabel->SetFocusControl("HostEdit");
  PortLabel->SetFocusControl("PortEdit");
  UserLabel->SetFocusControl("UserEdit");
  PasswordLabel->SetFocusControl("PasswordEdit");
  DatabaseLabel->SetFocusControl("DatabaseEdit");
  SetActiveControl(HostEdit);
}

bool TConnectionForm::PortValue(Cardinal& Port) const {
  const String t = Trim(PortEdit->Text());
  if (t.empty() || t.size() > 5) return false;
  Cardinal v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<Cardinal>(c - '0');
  }
  if (v > 65535) return false;
  Port = v;
  return true;
}

bool TConnectionForm::CloseQuery() {
  if (ModalResult() != mrOk) return true;
  Cardinal port = 0;
  if (PortValue(port)) return true;
  UIServices().ShowError(Format(SConnInvalidPort, PortEdit->Text()));
  SetActiveControl(PortEdit);
  return false;
}

void TConnectionForm::GetDatabasesButtonClick() {
  Cardinal port = 0;
  if (!PortValue(port)) {
    UIServices().ShowError(Format(SConnInvalidPort, PortEdit->Text()));
    return;
  }
  std::unique_ptr<TMySQLDatabase, TFreeComponent> probe(new TMySQLDatabase(nullptr));
  if (FDatabase != nullptr) {
    probe->SetConnectOptions(FDatabase->ConnectOptions());
    probe->SetSSLProperties(FDatabase->SSLProperties());
    probe->SetTimeOut(FDatabase->ConnectionTimeout());
    probe->SetConnectionCharacterSet(FDatabase->ConnectionCharacterSet());
  }
  probe->SetLoginPrompt(false);
  probe->SetHost(HostEdit->Text());
  probe->SetServerPort(port);
  probe->SetUserName(UserEdit->Text());
  probe->SetUserPassword(PasswordEdit->Text());
  TStringList names;
  {
    TCursorScope wait;
    probe->GetDatabases(String(), &names);
  }
  const String current = DatabaseEdit->Text();
  DatabaseEdit->Assign(names);
  DatabaseEdit->SetText(current);
}

bool TConnectionForm::Edit(TMySQLDatabase* Database) {
  FDatabase = Database;
  if (Database == nullptr) return false;
  if (!Database->Name().empty()) SetCaption(Format(SConnCaptionNamed, Database->Name()));
  HostEdit->SetText(Database->Host());
  PortEdit->SetText(IntToStr(static_cast<Int64>(Database->Port())));
  UserEdit->SetText(Database->UserName());
  PasswordEdit->SetText(Database->UserPassword());
  DatabaseEdit->SetText(Database->DatabaseName());
  if (ShowModal() != mrOk) return false;
  Cardinal port = Database->Port();
  PortValue(port);
  const bool changed = HostEdit->Text() != Database->Host() || port != Database->Port() ||
                       UserEdit->Text() != Database->UserName() ||
                       PasswordEdit->Text() != Database->UserPassword() ||
                       DatabaseEdit->Text() != Database->DatabaseName();
  if (!changed) return true;
  if (Database->Connected()) Database->SetConnected(false);
  Database->SetHost(HostEdit->Text());
  Database->SetServerPort(port);
  Database->SetUserName(UserEdit->Text());
  Database->SetUserPassword(PasswordEdit->Text());
  Database->SetDatabaseName(DatabaseEdit->Text());
  return true;
}

bool EditDatabase(TMySQLDatabase* Database) {
  TConnectionForm form;
  return form.Edit(Database);
}

}  // namespace tarn
