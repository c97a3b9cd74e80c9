#pragma once
// The connection dialog of the database component editor: host, port,
// user, password and default database, with the server's database list.
//
// Rules:
// - The dialog edits copies; the database changes only on OK, all settings
//   at once. A database that is connected and whose settings change is
//   disconnected first (its settings cannot change while connected).
// - The port must be a number from 0 to 65535: OK with anything else shows
//   an error and keeps the dialog open.
// - The database list is read with the dialog's settings on a temporary
//   database (the edited one keeps its connection), freed on every path.
// - The password edit is masked; the password is never part of a caption,
//   message or recorded call.
#include "framework/ide/Dialogs.h"

namespace tarn {

class TMySQLDatabase;

inline constexpr const char* SConnCaption = "Tarn for MySQL Connection";
inline constexpr const char* SConnCaptionNamed = "%s - Tarn for MySQL Connection";
inline constexpr const char* SConnHost = "&Host:";
inline constexpr const char* SConnPort = "&Port:";
inline constexpr const char* SConnUser = "&User name:";
inline constexpr const char* SConnPassword = "Pass&word:";
inline constexpr const char* SConnDatabase = "&Database:";
inline constexpr const char* SConnGetDatabases = "&List databases";
inline constexpr const char* SConnOk = "OK";
inline constexpr const char* SConnCancel = "Cancel";
inline constexpr const char* SConnInvalidPort = "'%s' is not a valid port number (0 to 65535)";

class TConnectionForm : public TDialogModel {
 public:
  TConnectionForm();

  TLabelModel* HostLabel;
  TComboBoxModel* HostEdit;
  TLabelModel* PortLabel;
  TComboBoxModel* PortEdit;
  TLabelModel* UserLabel;
  TComboBoxModel* UserEdit;
  TLabelModel* PasswordLabel;
  TComboBoxModel* PasswordEdit;
  TLabelModel* DatabaseLabel;
  TComboBoxModel* DatabaseEdit;
  TButtonModel* GetDatabasesButton;
  TButtonModel* OkButton;
  TButtonModel* CancelButton;

  // Runs the dialog on Database; true when OK wrote the settings back.
  bool Edit(TMySQLDatabase* Database);
  // Fills the database list from the server the dialog's settings name.
  void GetDatabasesButtonClick();

 protected:
  bool CloseQuery() override;

 private:
  bool PortValue(Cardinal& Port) const;
  TMySQLDatabase* FDatabase = nullptr;
};

// The database component editor's first verb; true when OK wrote back.
bool EditDatabase(TMySQLDatabase* Database);

}  // namespace tarn
