// Serial queues, the global queue, semaphores, the run-loop thread and the
// manual queue. Real-clock waits here are short and bounded by generous limits;
// long time-outs are exercised on the manual queue only.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HVDispatchQueue.h"
#include "platform/HVManualQueue.h"
#include "platform/HVRunLoopThread.h"
#include "platform/HVSemaphore.h"

using namespace std::chrono_literals;

namespace {
// Far beyond anything the machine needs; reached only when the code under test hangs.
constexpr auto kHang = 10s;
}  // namespace

// Four threads send 500 items each to one serial queue. The threads may interleave in any way, but
// two items must not run at the same time, and the items of one sender must keep their order.
TEST(HVDispatchQueueTest, WorkFromManyThreadsNeverOverlapsAndKeepsEachSendersOrder) {
  auto queue = HVDispatchQueue::create("test.serial");
  constexpr int kSenders = 4, kItems = 500;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::vector<int>> seen(kSenders);  // touched only on the queue
  HVSemaphore finished;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kItems; ++i) {
        queue->async([&, s, i] {
          // The old count is nonzero if another item is still between the increment and the
          // decrement, which means an overlap.
          if (running.fetch_add(1) != 0) overlapped = true;
          EXPECT_TRUE(queue->isCurrent());
          seen[s].push_back(i);
          running.fetch_sub(1);
          // Signalled once per sender, by its last item, so four waits below cover the four
          // senders.
          if (i == kItems - 1) finished.signal();
        });
      }
    });
  }
  for (auto &t : senders)
    t.join();
  for (int s = 0; s < kSenders; ++s)
    ASSERT_TRUE(finished.waitFor(kHang));
  // The signal comes from inside an item. This empty sync returns after that item has finished, so
  // the results are read when the queue is idle.
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(queue->isCurrent());
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i)
      ASSERT_EQ(seen[s][i], i);
  }
}

TEST(HVDispatchQueueTest, DelayedWorkRunsAtOrAfterItsInstantInOrderOfInstants) {
  auto queue = HVDispatchQueue::create("test.delayed");
  // One shared base makes the two 10 ms items fall due at exactly the same instant; reading the
  // clock for each would set them apart.
  const HVInstant base = HVUptimeClock::now();
  const int delaysMs[] = {40, 10, 25, 10, 0};
  std::mutex mutex;
  std::vector<int> order;
  std::vector<bool> late;
  HVSemaphore done;
  for (int index = 0; index < 5; ++index) {
    const HVInstant due = base + std::chrono::milliseconds(delaysMs[index]);
    queue->asyncAt(due, [&, index, due] {
      // The mutex orders the records between the queue's thread and this one.
      std::lock_guard lock(mutex);
      order.push_back(index);
      late.push_back(HVUptimeClock::now() >= due);
      done.signal();
    });
  }
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(done.waitFor(kHang));
  // By delay the items run as 0 ms (index 4), 10 ms (1, then 3), 25 ms (2) and 40 ms (0).
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 2, 0}));  // equal instants keep their order
  EXPECT_EQ(late, std::vector<bool>(5, true));
}

TEST(HVDispatchQueueTest, AnEarlierItemQueuedLaterIsNotHeldBehindALaterOne) {
  auto queue = HVDispatchQueue::create("test.earlier");
  HVSemaphore early;
  // If the queue slept until the instant of the item it received first, the second would wait an
  // hour and the limit below would expire.
  queue->asyncAfter(1h, [] {});
  queue->asyncAfter(1ms, [&] { early.signal(); });
  EXPECT_TRUE(early.waitFor(kHang));
}

TEST(HVDispatchQueueTest, ADelayTooLongForTheClockNeverFallsDueEarly) {
  auto real = HVDispatchQueue::create("test.forever");
  HVManualQueue manual;
  // The same steps run on the real and the manual queue through their common base, so both have to
  // handle the extreme delay alike.
  for (HVSerialQueue *queue :
       {static_cast<HVSerialQueue *>(real.get()), static_cast<HVSerialQueue *>(&manual)}) {
    SCOPED_TRACE(queue->label());
    std::atomic<bool> ran{false};
    // Adding the longest duration to the current time would overflow and could give an instant in
    // the past, making the item due at once.
    queue->asyncAfter(HVDuration::max(), [&] { ran = true; });
    // An item that fell due is queued behind the first sync's work at the latest.
    queue->sync([] {});
    queue->sync([] {});
    // The manual clock stands still unless it is moved, so a day is added to give the item a
    // chance to fall due.
    if (queue == &manual) manual.advanceBy(24h);
    EXPECT_FALSE(ran);
  }
  // Left pending: destroyed with its queue, never run.
  manual.clear();
}

TEST(HVDispatchQueueTest, SyncRunsAfterEarlierWorkAndRefusesToWaitForItself) {
  auto queue = HVDispatchQueue::create("test.sync");
  std::vector<int> order;
  // The pause keeps this item busy while sync is called, so sync has to wait for it instead of
  // finding an idle queue.
  queue->async([&] {
    std::this_thread::sleep_for(5ms);
    order.push_back(1);
  });
  queue->sync([&] { order.push_back(2); });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  bool refused = false;
  // A sync from inside an item would wait for work that cannot start until that item ends. It
  // throws instead, and the exception is caught in the item so that the outer sync ends normally.
  queue->sync([&] {
    try {
      queue->sync([] {});
    } catch (const std::logic_error &) {
      refused = true;
    }
  });
  EXPECT_TRUE(refused);
}

TEST(HVDispatchQueueTest, DroppingTheQueueRunsDueWorkAndReleasesDelayedWork) {
  auto queue = HVDispatchQueue::create("test.drop");
  auto token = std::make_shared<int>(0);
  // Shows when the delayed item is destroyed: once the local token is released, the item's
  // captured copy is the last owner.
  std::weak_ptr<int> watch = token;
  std::atomic<bool> dueRan{false};
  HVSemaphore started;
  // Holds the queue for 10 ms, so that the next item is likely still waiting when the queue is
  // dropped.
  queue->async([&] {
    started.signal();
    std::this_thread::sleep_for(10ms);
  });
  queue->async([&] { dueRan = true; });
  queue->asyncAfter(1h, [token] { ADD_FAILURE() << "delayed work ran after its queue went"; });
  token.reset();
  ASSERT_TRUE(started.waitFor(kHang));
  // Dropping the last reference must wait for the due work, because both checks follow at once
  // with no other wait.
  queue.reset();
  EXPECT_TRUE(dueRan);
  EXPECT_TRUE(watch.expired());
}

TEST(HVDispatchQueueTest, AWorkItemDroppingTheLastReferenceNeitherJoinsItselfNorHangs) {
  // The owner (think: a connection) owns the queue; the only reference to the
  // owner travels inside a work item of that queue.
  struct Owner {
    std::shared_ptr<HVDispatchQueue> queue = HVDispatchQueue::create("test.self");
  };
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watch = owner;
  // Taken before the owner is moved into the item, since the local pointer is empty afterwards.
  // The item has to be queued through this raw pointer.
  auto queue = owner->queue.get();
  HVSemaphore ended;
  // The lambda is mutable because it resets its own captured pointer. A destructor that joined the
  // worker here would make the thread wait for itself.
  queue->async([owner = std::move(owner), &ended]() mutable {
    owner.reset();  // ~HVDispatchQueue runs here, on the queue's own thread
    ended.signal();
  });
  ASSERT_TRUE(ended.waitFor(kHang));
  EXPECT_TRUE(watch.expired());

  // Also when the last reference goes with the destruction of the item itself.
  auto owner2 = std::make_shared<Owner>();
  auto queue2 = owner2->queue.get();
  HVSemaphore ran;
  // Signals from its destructor, which tells the test that the item's captures are being
  // destroyed, something the body of the item cannot report.
  struct SignalOnDestroy {
    explicit SignalOnDestroy(HVSemaphore *semaphore) : semaphore(semaphore) {}
    ~SignalOnDestroy() { semaphore->signal(); }
    HVSemaphore *semaphore;
  };
  auto destroyed = std::make_shared<HVSemaphore>();
  // This body does not reset the owner, so the last reference goes when the queue destroys the
  // finished item. That is a different moment from the first case, where it goes while the item
  // runs.
  queue2->async([owner2 = std::move(owner2), &ran,
                 tail = std::make_shared<SignalOnDestroy>(destroyed.get())] { ran.signal(); });
  ASSERT_TRUE(ran.waitFor(kHang));
  ASSERT_TRUE(destroyed->waitFor(kHang));
}

TEST(HVGlobalQueueTest, RunsImmediateAndDelayedWork) {
  HVSemaphore done;
  const HVInstant due = HVUptimeClock::now() + 15ms;
  std::atomic<bool> late{false};
  HVGlobalQueue::async([&] { done.signal(); });
  HVGlobalQueue::asyncAt(due, [&] {
    // Stored before the signal, so after both waits the result is known to be set.
    late = HVUptimeClock::now() >= due;
    done.signal();
  });
  ASSERT_TRUE(done.waitFor(kHang));
  ASSERT_TRUE(done.waitFor(kHang));
  EXPECT_TRUE(late);
}

TEST(HVSemaphoreTest, CountsSignalsAndTimesOut) {
  HVSemaphore semaphore;
  // A zero wait only polls: it takes a signal if there is one and otherwise returns at once.
  EXPECT_FALSE(semaphore.waitFor(0ms));
  const HVInstant before = HVUptimeClock::now();
  EXPECT_FALSE(semaphore.waitFor(20ms));
  EXPECT_GE(HVUptimeClock::now() - before, 20ms);

  semaphore.signal();
  semaphore.signal();  // a signal before the wait is kept
  EXPECT_TRUE(semaphore.waitFor(0ms));
  // A deadline that has already been reached still takes a waiting signal. The two signals are
  // then used up, and the next wait fails.
  EXPECT_TRUE(semaphore.waitUntil(HVUptimeClock::now()));
  EXPECT_FALSE(semaphore.waitFor(0ms));

  HVSemaphore initial(1);
  EXPECT_TRUE(initial.waitFor(0ms));
  // Signalled beforehand so that the longest possible wait can return immediately.
  initial.signal();
  EXPECT_TRUE(initial.waitFor(HVDuration::max()));  // no overflow into the past
}

TEST(HVSemaphoreTest, ASignalFromAnotherThreadWakesAWaiter) {
  HVSemaphore semaphore;
  std::thread signaller([&] {
    // The short pause makes it likely that the other thread is already waiting, so that the signal
    // has to wake it.
    std::this_thread::sleep_for(5ms);
    semaphore.signal();
  });
  EXPECT_TRUE(semaphore.waitFor(kHang));
  signaller.join();
}

TEST(HVRunLoopThreadTest, PerformsInOrderOnItsOwnNamedThread) {
  HVRunLoopThread thread("com.example.transport.thread");
  EXPECT_EQ(thread.name(), "com.example.transport.thread");
  EXPECT_FALSE(thread.isCurrent());

  std::vector<int> order;
  for (int i = 0; i < 100; ++i)
    thread.perform([&order, i] { order.push_back(i); });
  std::string kernelName;
  bool current = false;
  std::thread::id id;
  // Runs behind the 100 items queued before it. When it returns they are done, so the vector can
  // be read here without a lock.
  thread.performAndWait([&] {
    // Linux keeps at most 15 characters of a thread name plus the terminating zero. The kernel
    // therefore reports "com.example.tra", while name() gives the full text.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    kernelName = name;
    current = thread.isCurrent();
    id = std::this_thread::get_id();
  });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[i], i);
  EXPECT_EQ(kernelName, "com.example.tra");
  EXPECT_TRUE(current);
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(HVRunLoopThreadTest, PerformAndWaitOnTheThreadItselfRunsAtOnce) {
  HVRunLoopThread thread("test.loop");
  std::vector<int> order;
  // On the thread itself, performAndWait runs its work in place, as queueing it and waiting would
  // block for good. A plain perform is still queued, so the order is 1, 2 and then 3.
  thread.performAndWait([&] {
    thread.perform([&] { order.push_back(3); });
    thread.performAndWait([&] { order.push_back(1); });
    order.push_back(2);
  });
  // Waits for the item that was queued inside the block above, before the order is read.
  thread.performAndWait([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(HVManualQueueTest, AdvancingRunsWorkAtItsInstantAndNothingBefore) {
  HVManualQueue queue;
  const HVInstant start = queue.now();
  const auto wallStart = queue.wallNow();
  std::vector<std::pair<int, HVDuration>> ran;  // (item, clock offset while it ran)
  // Builds a work item that notes its number and the manual clock at the moment it runs.
  auto record = [&](int item) {
    return [&, item] {
      EXPECT_TRUE(queue.isCurrent());
      ran.emplace_back(item, queue.now() - start);
    };
  };
  queue.asyncAfter(30s, record(1));
  queue.asyncAfter(100ms, record(2));
  queue.async(record(3));
  EXPECT_TRUE(ran.empty());  // nothing runs until the test asks
  EXPECT_EQ(queue.pendingCount(), 3u);
  EXPECT_EQ(queue.nextDue(), start);

  // Item 3 is the one due at the start; the other two lie 100 ms and 30 s ahead.
  EXPECT_EQ(queue.runUntilIdle(), 1u);
  // One millisecond short of item 2, so nothing may run; the next step reaches its instant
  // exactly.
  EXPECT_EQ(queue.advanceBy(99ms), 0u);
  EXPECT_EQ(queue.advanceBy(1ms), 1u);
  // Work queued while advancing runs in the same advance when it falls due inside it.
  queue.async([&] { queue.asyncAfter(10s, record(4)); });
  // The clock moves from 100 ms to 30100 ms. Three items run: the one just queued, item 4, which
  // it adds for 10100 ms, and item 1 at 30000 ms.
  EXPECT_EQ(queue.advanceBy(30s), 3u);
  EXPECT_EQ(queue.now() - start, 30100ms);
  EXPECT_EQ(queue.wallNow() - wallStart, 30100ms);
  EXPECT_FALSE(queue.nextDue().has_value());

  // While an item runs, the clock shows its own due instant and not the end of the advance, which
  // is why item 4 records 10100 ms.
  const std::vector<std::pair<int, HVDuration>> expected = {
      {3, 0ms}, {2, 100ms}, {4, 10100ms}, {1, 30000ms}};
  EXPECT_EQ(ran, expected);
}

TEST(HVManualQueueTest, PastInstantsSyncAndClear) {
  HVManualQueue queue;
  std::vector<int> order;
  // An instant in the past is treated as now. The item keeps its place in front because it was
  // queued first.
  queue.asyncAt(queue.now() - 1s, [&] { order.push_back(1); });  // due now, not before others
  queue.async([&] { order.push_back(2); });
  queue.asyncAfter(1s, [&] { order.push_back(9); });
  // Runs the waiting due items before its own work, giving 1, 2 and 3. The item due in a second
  // stays pending, since sync does not move the clock.
  queue.sync([&] {
    order.push_back(3);
    EXPECT_THROW(queue.sync([] {}), std::logic_error);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  queue.asyncAfter(1h, [token] {});
  token.reset();
  // Clearing destroys the pending items with what they captured, which releases the token.
  // Advancing past their instants then finds nothing to run.
  queue.clear();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(queue.advanceBy(2h), 0u);
}

TEST(HVManualQueueTest, SleepMovesBothClocksAndAThrowThroughSyncLeavesTheQueueUsable) {
  HVManualQueue queue;
  const HVInstant start = queue.now();
  const auto wallStart = queue.wallNow();
  bool ran = false;
  queue.asyncAfter(500ms, [&] { ran = true; });
  // The sleep happens inside a running item and carries the clock past the 500 ms item, which must
  // not start in the middle of this one.
  queue.sync([&] { queue.sleepFor(2s); });
  EXPECT_EQ(queue.now() - start, 2s);
  EXPECT_EQ(queue.wallNow() - wallStart, 2s);
  EXPECT_FALSE(ran);  // a sleep moves time; the work that fell due waits for the next run
  queue.runUntilIdle();
  EXPECT_TRUE(ran);

  // The exception passes through sync to the caller. The queue must still leave its running state,
  // or the next sync would be refused as a wait for itself.
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("test"); }), std::runtime_error);
  EXPECT_FALSE(queue.isCurrent());
  int after = 0;
  queue.sync([&] { after = 1; });
  EXPECT_EQ(after, 1);
}
