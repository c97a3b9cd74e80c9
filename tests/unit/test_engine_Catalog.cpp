// The catalogue's pure parts: the column texts of CREATE TABLE per engine
// type, and the names of the user variables that carry routine parameters.
#include <gtest/gtest.h>

#include "client/uWyreClient_Result.h"
#include "engine/TarnAccess_Connect.h"

using namespace tarn;

namespace {

// One row of the column-text table. Type, SubType, Units1 and Units2 fill a field descriptor,
// Required decides between NOT NULL and NULL, and NoPrimaryKey goes straight to BDETOMySQLStr.
// Expected is both the wanted text and the trace label of a failing case.
struct ColumnCase {
  Word Type;
  Word SubType;
  DBIULong Units1, Units2;
  bool Required;
  bool NoPrimaryKey;
  const char* Expected;
};

// Builds a one-field list on the spot and asks BDETOMySQLStr for that field's text. Expected is
// not read here, so a caller can leave it empty and compare with a text of its own.
String ColumnText(const ColumnCase& C, const String& Name, TNativeConnect* Connect) {
  TMySQLFields fields(nullptr);
  FLDDesc d;
  d.iFldNum = 1;
  d.szName = Name;
  d.iFldType = C.Type;
  d.iSubType = C.SubType;
  d.iUnits1 = C.Units1;
  d.iUnits2 = C.Units2;
  // The NOT NULL wish travels in the validity check, not in the field descriptor, and both carry
  // field number 1.
  VCHKDesc v;
  v.iFldNum = 1;
  v.bRequired = C.Required ? 1 : 0;
  auto* f = new TMySQLField(&fields, d, v, 0);
  return BDETOMySQLStr(f, C.NoPrimaryKey, Connect);
}

}  // namespace

TEST(EngineCatalog, ColumnTextOfEveryEngineType) {
  // Units1 is the length or the precision and Units2 the scale: fldBCD with 12 and 4 gives
  // DECIMAL(12,4). The two fldstAUTOINC rows differ in NoPrimaryKey as well as in Required: with
  // it set, PRIMARY KEY is left out of the text.
  const ColumnCase cases[] = {
      {fldZSTRING, 0, 20, 0, true, false, "`c` CHAR(20) NOT NULL"},
      {fldDATE, 0, 0, 0, false, false, "`c` DATE NULL"},
      {fldBLOB, fldstMEMO, 0, 0, false, false, "`c` TEXT NULL"},
      {fldBLOB, 0, 0, 0, false, false, "`c` BLOB NULL"},
      {fldBOOL, 0, 0, 0, false, false, "`c` ENUM('Y','N') NULL"},
      {fldINT16, 0, 0, 0, false, false, "`c` SMALLINT NULL"},
      {fldINT32, 0, 0, 0, false, false, "`c` INTEGER NULL"},
      {fldINT32, fldstAUTOINC, 0, 0, false, false, "`c` INTEGER NULL AUTO_INCREMENT PRIMARY KEY"},
      {fldINT32, fldstAUTOINC, 0, 0, true, true, "`c` INTEGER NOT NULL AUTO_INCREMENT"},
      {fldFLOAT, 0, 0, 0, false, false, "`c` DOUBLE NULL"},
      {fldBCD, 0, 12, 4, false, false, "`c` DECIMAL(12,4) NULL"},
      {fldFMTBCD, 0, 65, 30, true, false, "`c` DECIMAL(65,30) NOT NULL"},
      {fldBYTES, 0, 16, 0, false, false, "`c` BINARY(16) NULL"},
      {fldVARBYTES, 0, 300, 0, false, false, "`c` VARBINARY(300) NULL"},
      {fldTIME, 0, 0, 0, false, false, "`c` TIME NULL"},
      {fldTIMESTAMP, 0, 0, 0, false, false, "`c` DATETIME NULL"},
      {fldUINT16, 0, 0, 0, false, false, "`c` SMALLINT UNSIGNED NULL"},
      {fldUINT32, 0, 0, 0, false, false, "`c` INTEGER UNSIGNED NULL"},
      {fldINT64, 0, 0, 0, false, false, "`c` BIGINT NULL"},
      {fldUINT64, 0, 0, 0, true, false, "`c` BIGINT UNSIGNED NOT NULL"},
      // No column text: only the NULL clause, which the server refuses.
      {fldLOCKINFO, 0, 0, 0, false, false, " NULL"},
  };
  // Never connected; the texts are made without a server.
  TNativeConnect conn{TConnectOptions()};
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(ColumnText(c, "c", &conn), c.Expected);
  }
}

TEST(EngineCatalog, StringAsVarcharAndNamesAsIdentifiers) {
  TNativeConnect conn{TConnectOptions()};
  const ColumnCase s{fldZSTRING, 0, 20, 0, true, false, ""};
  EXPECT_EQ(ColumnText(s, "na`me", &conn), "`na``me` CHAR(20) NOT NULL");
  // Set only after the CHAR text was checked, so the same case on the same handle shows that this
  // option alone turns CHAR into VARCHAR.
  conn.SetDatasetOptions(TMySQLDbDatasetOptions().Include(mdsoFTStringAsVarchar));
  EXPECT_EQ(ColumnText(s, "c", &conn), "`c` VARCHAR(20) NOT NULL");
}

TEST(EngineCatalog, RoutineParameterVariables) {
  // The first five characters of the routine, an underscore, the parameter.
  EXPECT_EQ(SPParamVariable("getx", "p"), "`getx_p`");
  // Nine characters are cut to "calcu"; "getx" above has only four and is used whole.
  EXPECT_EQ(SPParamVariable("calculate", "p"), "`calcu_p`");
  // Characters, not bytes: ä and ö are two bytes each in UTF-8.
  EXPECT_EQ(SPParamVariable("\xC3\xA4\xC3\xB6prozedur", "x"), "`\xC3\xA4\xC3\xB6pro_x`");
  // One pair of back quotes encloses the joined name, and a back quote inside either part is
  // doubled.
  EXPECT_EQ(SPParamVariable("a`b", "c`d"), "`a``b_c``d`");
}
