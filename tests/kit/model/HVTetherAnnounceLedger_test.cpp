/*
 * Checks the ledger that decides whether a photo reported by a camera is new. Each announce passes
 * a path, an optional signature and a date, and the verdict depends on what earlier announces and
 * deletes left behind. Paths and signatures are remembered for 60 seconds, and a delete that
 * expects echoes blocks its path for 30. Dates come from the caller, so the tests reach the edges
 * of these windows without waiting.
 */
#include "kit/model/HVTetherAnnounceLedger.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Verdict = HVTetherAnnounceLedger::Verdict;
using namespace std::chrono_literals;

// A fixed start date keeps the tests independent of the clock, and every other date is an offset
// from it.
const HVTetherDate t0 = HVTetherDate(std::chrono::seconds(1'800'000'000));

// A second announce of one path, after `gap`, and what the ledger says then.
TEST(HVTetherAnnounceLedger, PathWindowEdges) {
  struct Case {
    std::chrono::nanoseconds gap;
    Verdict second;
  };
  // The window is open at its end: one nanosecond before 60 seconds the path is still known, at
  // exactly 60 it is new again.
  const Case cases[] = {
      {0s, Verdict::alreadyAnnounced},
      {59s, Verdict::alreadyAnnounced},
      {60s - 1ns, Verdict::alreadyAnnounced},
      {60s, Verdict::announce},
      {61s, Verdict::announce},
      {-5s, Verdict::alreadyAnnounced},  // a date out of order never prunes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gap.count());
    HVTetherAnnounceLedger ledger;
    EXPECT_EQ(ledger.announce("/store_00010001/DCIM/100/A.JPG", "sig", t0), Verdict::announce);
    EXPECT_EQ(ledger.announce("/store_00010001/DCIM/100/A.JPG", "sig", t0 + c.gap), c.second);
  }
}

TEST(HVTetherAnnounceLedger, SignatureWindowAndSameObject) {
  struct Case {
    std::chrono::nanoseconds gap;
    Verdict second;
  };
  // The two paths differ, so only the signature can link them. It follows the same 60 second edge,
  // and an earlier date still falls inside.
  const Case cases[] = {
      {1s, Verdict::sameObject},
      {60s - 1ns, Verdict::sameObject},
      {60s, Verdict::announce},
      {-30s, Verdict::sameObject},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gap.count());
    HVTetherAnnounceLedger ledger;
    EXPECT_EQ(ledger.announce("/a/X.RAF", "X.RAF|1024", t0), Verdict::announce);
    EXPECT_EQ(ledger.announce("/b/X.RAF", "X.RAF|1024", t0 + c.gap), c.second);
  }

  // The second path of a same object is not recorded: with another signature it is new.
  HVTetherAnnounceLedger ledger;
  ledger.announce("/a/X.RAF", "s1", t0);
  EXPECT_EQ(ledger.announce("/b/X.RAF", "s1", t0 + 1s), Verdict::sameObject);
  EXPECT_EQ(ledger.announce("/b/X.RAF", "s2", t0 + 2s), Verdict::announce);
}

TEST(HVTetherAnnounceLedger, AnnounceWithoutSignatureRecordsOnlyThePath) {
  HVTetherAnnounceLedger ledger;
  EXPECT_EQ(ledger.announce("/a/1.JPG", std::nullopt, t0), Verdict::announce);
  EXPECT_EQ(ledger.announce("/a/2.JPG", std::nullopt, t0), Verdict::announce);
  // The path is checked before the signature, and a refused announce records nothing. That is why
  // "s" is still new for /a/3.JPG on the next line, and known only for /a/4.JPG.
  EXPECT_EQ(ledger.announce("/a/1.JPG", "s", t0 + 1s), Verdict::alreadyAnnounced);
  EXPECT_EQ(ledger.announce("/a/3.JPG", "s", t0 + 1s), Verdict::announce);
  EXPECT_EQ(ledger.announce("/a/4.JPG", "s", t0 + 2s), Verdict::sameObject);
}

TEST(HVTetherAnnounceLedger, DeletedEchoWindowEdges) {
  struct Case {
    std::chrono::nanoseconds gap;
    Verdict afterDelete;
  };
  // The gap counts from the delete at t0 + 1s. At 30s the announce comes 31 seconds after the
  // first one, still inside the 60 second window, so the verdict also shows that the delete
  // removed the path and its signature.
  const Case cases[] = {
      {0s, Verdict::deletedEcho}, {29s, Verdict::deletedEcho}, {30s - 1ns, Verdict::deletedEcho},
      {30s, Verdict::announce},   {-1s, Verdict::deletedEcho},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gap.count());
    HVTetherAnnounceLedger ledger;
    ledger.announce("/a/1.JPG", "s", t0);
    ledger.deleted("/a/1.JPG", t0 + 1s, true);
    EXPECT_EQ(ledger.announce("/a/1.JPG", "s", t0 + 1s + c.gap), c.afterDelete);
  }
}

TEST(HVTetherAnnounceLedger, DeletedForgetsPathAndSignature) {
  HVTetherAnnounceLedger ledger;
  ledger.announce("/a/1.JPG", "s", t0);
  ledger.deleted("/a/1.JPG", t0 + 1s, false);
  EXPECT_EQ(ledger.announce("/b/1.JPG", "s", t0 + 2s), Verdict::announce);  // signature gone
  // This needs a new signature, because the line above has just recorded "s" for /b/1.JPG and
  // would make it the same object.
  EXPECT_EQ(ledger.announce("/a/1.JPG", "s2", t0 + 2s), Verdict::announce);

  // A tombstone stays through the echo it catches, and a delete without echoes lifts it.
  ledger.deleted("/c/1.JPG", t0, true);
  EXPECT_EQ(ledger.announce("/c/1.JPG", std::nullopt, t0 + 1s), Verdict::deletedEcho);
  EXPECT_EQ(ledger.announce("/c/1.JPG", std::nullopt, t0 + 2s), Verdict::deletedEcho);
  ledger.deleted("/c/1.JPG", t0 + 3s, false);
  EXPECT_EQ(ledger.announce("/c/1.JPG", std::nullopt, t0 + 4s), Verdict::announce);

  // A later delete with echoes renews the tombstone's date.
  ledger.deleted("/d/1.JPG", t0, true);
  ledger.deleted("/d/1.JPG", t0 + 20s, true);
  // This is 45 seconds after the first delete but only 25 after the second, so it is an echo only
  // if the date was renewed.
  EXPECT_EQ(ledger.announce("/d/1.JPG", std::nullopt, t0 + 45s), Verdict::deletedEcho);
}

TEST(HVTetherAnnounceLedger, ResetAndCopiesAreIndependent) {
  HVTetherAnnounceLedger ledger;
  ledger.announce("/a/1.JPG", "s", t0);
  ledger.deleted("/b/1.JPG", t0, true);
  // The copy must be taken before the reset. It then has to keep both the announced path and the
  // tombstone while the original forgets them.
  HVTetherAnnounceLedger copy = ledger;
  ledger.reset();
  EXPECT_EQ(ledger.announce("/a/1.JPG", "s", t0), Verdict::announce);
  EXPECT_EQ(ledger.announce("/b/1.JPG", std::nullopt, t0), Verdict::announce);
  EXPECT_EQ(copy.announce("/a/1.JPG", "s", t0), Verdict::alreadyAnnounced);
  EXPECT_EQ(copy.announce("/b/1.JPG", std::nullopt, t0), Verdict::deletedEcho);
}

}  // namespace
