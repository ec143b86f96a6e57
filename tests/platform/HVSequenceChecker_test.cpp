// The sequence check that confines fields to one serial queue or one thread: it
// passes on its sequence and stops the process, naming the caller, anywhere else.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/HVDispatchQueue.h"
#include "platform/HVManualQueue.h"
#include "platform/HVSequenceChecker.h"

namespace {

constexpr const char *kOffSequence = "called off its sequence";

// A member confined to a sequence, as the driver's are.
struct Confined {
  explicit Confined(std::shared_ptr<const HVSerialQueue> queue)
      : sequence(std::weak_ptr<const HVSerialQueue>(queue)) {}
  Confined() = default;
  void touch() {
    sequence.check();
    ++count;
  }
  HVSequenceChecker sequence;
  int count HV_GUARDED_BY(sequence) = 0;
};

class HVSequenceCheckerDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HVSequenceCheckerDeathTest, AQueueBoundCheckPassesInItsWorkAndAbortsElsewhere) {
  auto queue = std::make_shared<HVManualQueue>();
  auto other = std::make_shared<HVManualQueue>();
  Confined confined(queue);
  queue->sync([&] { confined.touch(); });
  EXPECT_FALSE(confined.sequence.isCurrent());
  // The check names the member that was called where it must not be.
  EXPECT_DEATH(confined.touch(), "touch called off its sequence");
  // Another queue's work is not this queue's.
  EXPECT_DEATH(other->sync([&] { confined.touch(); }), kOffSequence);
  // Nor is a thread of a real queue of the same label.
  auto dispatch = HVDispatchQueue::create("manual");
  EXPECT_DEATH(dispatch->sync([&] { confined.touch(); }), kOffSequence);
}

TEST_F(HVSequenceCheckerDeathTest, AQueueThatIsGoneRunsNothingOfItsOwn) {
  auto queue = std::make_shared<HVManualQueue>();
  Confined confined(queue);
  queue.reset();
  EXPECT_DEATH(confined.touch(), kOffSequence);
}

TEST_F(HVSequenceCheckerDeathTest, AThreadBoundCheckBelongsToItsFirstCallerOrTheThreadNamed) {
  Confined confined;
  confined.touch();  // binds this thread
  confined.touch();
  EXPECT_DEATH(std::thread([&] { confined.touch(); }).join(), kOffSequence);

  // Handed to a thread that owns the fields from now on: this one may no longer.
  Confined handed;
  std::thread owner([&] {
    handed.sequence.bindToCurrentThread();
    handed.touch();
  });
  owner.join();
  EXPECT_DEATH(handed.touch(), kOffSequence);
}

}  // namespace
