/*
 * Checks that a post reaches the observers matching its name and object, and that it does so
 * through their queue. The queue is run by hand, so a test can look at the state between a post
 * and the calls it queued. The handlers append to a list in the fixture, which the tests compare
 * or count.
 */
#include "platform/HVNotificationCenter.h"

#include <gtest/gtest.h>

#include "platform/HVManualQueue.h"

namespace {

struct Seen {
  std::string name;
  const void *object;
  bool operator==(const Seen &) const = default;
};

class NotificationCenter : public ::testing::Test {
 protected:
  HVNotificationObservation observe(std::string name, const void *object) {
    return center.addObserver(std::move(name), object, queue, [this](const HVNotification &n) {
      seen.push_back({n.name, n.object});
    });
  }

  HVNotificationCenter center;
  std::shared_ptr<HVManualQueue> queue = std::make_shared<HVManualQueue>();
  std::vector<Seen> seen;
};

// Just the addresses matter: they are two distinct objects to post from, whatever their values.
const int kPosterA = 0, kPosterB = 0;

TEST_F(NotificationCenter, CallsMatchingObserversOnTheirQueueOnly) {
  auto any = observe("changed", nullptr);
  auto onlyA = observe("changed", &kPosterA);
  auto other = observe("other", nullptr);

  center.post("changed", &kPosterA);
  center.post("changed", &kPosterB);
  EXPECT_TRUE(seen.empty()) << "a post never calls an observer on the poster's thread";
  queue->runUntilIdle();

  // The first post reaches `any` and `onlyA`, the second `any` alone, which makes three calls.
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {"changed", &kPosterA}, {"changed", &kPosterA}, {"changed", &kPosterB}}));
}

TEST_F(NotificationCenter, NoCallStartsAfterTheObservationEnds) {
  auto cancelled = observe("changed", nullptr);
  auto destroyed = std::make_unique<HVNotificationObservation>(observe("changed", nullptr));
  auto moved = observe("changed", nullptr);
  HVNotificationObservation target = observe("changed", nullptr);

  center.post("changed", nullptr);  // queued for all four
  cancelled.cancel();
  destroyed.reset();
  target = std::move(moved);  // ends what `target` held, keeps what `moved` held
  queue->runUntilIdle();
  // Of the four queued calls only the one of the observation moved into `target` is left to run.
  EXPECT_EQ(seen.size(), 1u);

  target.cancel();
  center.post("changed", nullptr);
  queue->runUntilIdle();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(NotificationCenter, SkipsAnObserverWhoseQueueIsGone) {
  auto observation = observe("changed", nullptr);
  queue.reset();
  center.post("changed", nullptr);  // nothing to run it on, and no crash
  EXPECT_TRUE(seen.empty());
}

}  // namespace
