// The editing calls of a dataset that need no server: the cached-update
// shims keep no queue and guard the old and new values, and the provider
// quotes identifiers with the back-quote.
#include <gtest/gtest.h>

#include "datasets/TarnDbTables.h"

namespace tarn {
namespace {

TEST(CachedUpdateShims, NoQueueAndValuesOnlyInTheMode) {
  TMySQLQuery q;
  q.SetName("Q1");
  EXPECT_FALSE(q.CachedUpdates());
  EXPECT_FALSE(q.UpdatesPending());
  EXPECT_TRUE(q.UpdateRecordTypes().Empty());
  EXPECT_EQ(q.UpdateStatus(), usUnmodified);
  try {
    q.SetUpdateRecordTypes(TUpdateRecordTypes{rtModified});
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Q1: Not in cached update mode");
  }
  // A closed dataset only stores the mode.
  q.SetCachedUpdates(true);
  EXPECT_TRUE(q.CachedUpdates());
  EXPECT_THROW(q.ApplyUpdates(), EDatabaseError);  // closed
}

TEST(ProviderSupport, QuotesWithTheBackQuoteAndSpeaksSQL) {
  TMySQLQuery q;
  EXPECT_EQ(q.PSGetQuoteChar(), "`");
  EXPECT_TRUE(q.PSIsSQLSupported());
  EXPECT_FALSE(q.PSInTransaction());  // no database
  // Another error than the database's: the framework's answer.
  auto e = q.PSGetUpdateException(std::make_exception_ptr(EDatabaseError("plain")), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message(), "plain");
  EXPECT_EQ(e->ErrorCode(), 0);
  EXPECT_EQ(q.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("x")), nullptr), nullptr);
}

}  // namespace
}  // namespace tarn
