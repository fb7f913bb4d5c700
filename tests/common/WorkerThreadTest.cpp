// The worker thread's queue: order, dropping, timers and stopping.

#include "common/WorkerThread.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSemaphore>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Messages.h"

using namespace std::chrono_literals;

namespace {

// Message numbers the test worker understands besides the managers' own.
constexpr unsigned kRecord = 5001;       // recorded
constexpr unsigned kStartTimer = 5002;   // starts a timer of wParam ms, records the id in lParam
constexpr unsigned kKillTimer = 5003;    // kills timer wParam on the worker's own thread
constexpr unsigned kBlock = 5004;        // holds the worker until Release()
constexpr unsigned kTimerThenBlock = 5005;  // starts a timer of wParam ms, then holds the worker
constexpr unsigned kUnknown = 4242;      // no handler

struct Entry {
  unsigned number;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  bool onOwnThread;
};

class TestWorker : public CWorkerThread {
 public:
  TestWorker() : CWorkerThread(QStringLiteral("test-worker")) {
    for (unsigned number : {kRecord, msg::CONNECT, msg::DISCONNECT, msg::TIMER_TICK})
      OnMessage(number, [this, number](std::uintptr_t w, std::intptr_t l) { Record(number, w, l); });
    OnMessage(kStartTimer, [this](std::uintptr_t w, std::intptr_t) {
      const unsigned id = SetThreadTimer(std::chrono::milliseconds(w));
      Record(kStartTimer, w, static_cast<std::intptr_t>(id));
    });
    OnMessage(kKillTimer, [this](std::uintptr_t w, std::intptr_t) {
      KillThreadTimer(static_cast<unsigned>(w));
      Record(kKillTimer, w, 0);
    });
    OnMessage(kBlock, [this](std::uintptr_t, std::intptr_t) {
      Record(kBlock, 0, 0);
      Hold();
    });
    OnMessage(kTimerThenBlock, [this](std::uintptr_t w, std::intptr_t) {
      const unsigned id = SetThreadTimer(std::chrono::milliseconds(w));
      Record(kTimerThenBlock, w, static_cast<std::intptr_t>(id));
      Hold();
    });
  }
  ~TestWorker() override {
    // A test that failed while the worker was held must not leave it held for ever.
    m_release.release(100);
    StopThread(5s);
  }

  using CWorkerThread::KillThreadTimer;

  // Waits until the worker sits in a kBlock handler.
  bool WaitBlocked(std::chrono::milliseconds limit) {
    return m_blocked.tryAcquire(1, static_cast<int>(limit.count()));
  }
  void Release() { m_release.release(); }

  std::vector<Entry> Entries() {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  // Waits until `pred` holds for the entries recorded so far.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return pred(m_entries); });
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds limit) {
    return WaitFor([n](const std::vector<Entry>& e) { return e.size() >= n; }, limit);
  }
  bool Overlapped() const { return m_overlapped; }
  bool InitRanFirst() const { return m_initRanFirst; }

 protected:
  void InitInstance() override {
    std::lock_guard lock(m_mutex);
    m_initRanFirst = m_entries.empty() && IsOwnThread();
  }

 private:
  void Hold() {
    m_blocked.release();
    m_release.acquire();
  }

  void Record(unsigned number, std::uintptr_t w, std::intptr_t l) {
    if (m_inHandler.fetch_add(1) != 0) m_overlapped = true;
    {
      std::lock_guard lock(m_mutex);
      m_entries.push_back({number, w, l, IsOwnThread()});
    }
    m_changed.notify_all();
    m_inHandler.fetch_sub(1);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Entry> m_entries;
  std::atomic<int> m_inHandler{0};
  std::atomic<bool> m_overlapped{false};
  bool m_initRanFirst = false;
  QSemaphore m_blocked;
  QSemaphore m_release;
};

std::vector<std::uintptr_t> WParamsOf(const std::vector<Entry>& entries, unsigned number) {
  std::vector<std::uintptr_t> out;
  for (const Entry& e : entries)
    if (e.number == number) out.push_back(e.wParam);
  return out;
}

TEST(WorkerThread, HandlesMessagesOneAtATimeInArrivalOrderAndDropsUnknownNumbers) {
  TestWorker worker;
  ASSERT_TRUE(worker.CreateThread());
  constexpr std::uintptr_t kCount = 2000;
  for (std::uintptr_t i = 0; i < kCount; ++i) {
    worker.PostThreadMessage(kRecord, i, -static_cast<std::intptr_t>(i));
    // Numbers without a handler, including the unused 1132, vanish without a trace.
    if (i % 7 == 0) worker.PostThreadMessage(kUnknown, i);
    if (i % 11 == 0) worker.PostThreadMessage(msg::WM_USER + 108, i);
  }
  ASSERT_TRUE(worker.WaitForCount(kCount, 10s));
  ASSERT_TRUE(worker.StopThread(5s));

  const auto entries = worker.Entries();
  ASSERT_EQ(entries.size(), kCount);
  for (std::uintptr_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(entries[i].number, kRecord);
    ASSERT_EQ(entries[i].wParam, i);
    ASSERT_EQ(entries[i].lParam, -static_cast<std::intptr_t>(i));
    ASSERT_TRUE(entries[i].onOwnThread);
  }
  EXPECT_FALSE(worker.Overlapped());
}

TEST(WorkerThread, KeepsEachSendersOrderWhenSeveralThreadsPost) {
  TestWorker worker;
  ASSERT_TRUE(worker.CreateThread());
  constexpr int kSenders = 4;
  constexpr std::uintptr_t kPerSender = 500;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&worker, s] {
      for (std::uintptr_t i = 0; i < kPerSender; ++i) worker.PostThreadMessage(kRecord, i, s);
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(worker.WaitForCount(kSenders * kPerSender, 10s));

  std::vector<std::uintptr_t> next(kSenders, 0);
  for (const Entry& e : worker.Entries()) {
    ASSERT_GE(e.lParam, 0);
    ASSERT_LT(e.lParam, kSenders);
    EXPECT_EQ(e.wParam, next[e.lParam]++) << "sender " << e.lParam;
  }
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kPerSender);
  EXPECT_FALSE(worker.Overlapped());
}

TEST(WorkerThread, MessagesPostedBeforeTheStartWaitForInitInstance) {
  TestWorker worker;
  worker.PostThreadMessage(msg::CONNECT, 1);
  worker.PostThreadMessage(msg::DISCONNECT, 2);
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_TRUE(worker.WaitForCount(2, 5s));
  EXPECT_TRUE(worker.InitRanFirst());
  const auto entries = worker.Entries();
  EXPECT_EQ(entries[0].number, msg::CONNECT);
  EXPECT_EQ(entries[1].number, msg::DISCONNECT);
  EXPECT_TRUE(entries[0].onOwnThread);
}

TEST(WorkerThread, TimerTickPostsItsIdAndQueuesBehindWaitingRequests) {
  TestWorker worker;
  ASSERT_TRUE(worker.CreateThread());
  // The timer starts inside a handler that then holds the worker for many periods while
  // requests queue up: ticks due meanwhile are not handled in between, and the first tick
  // comes after every request that was already waiting.
  worker.PostThreadMessage(kTimerThenBlock, 5);
  ASSERT_TRUE(worker.WaitBlocked(5s));
  QThread::msleep(60);
  for (std::uintptr_t i = 0; i < 3; ++i) worker.PostThreadMessage(kRecord, i);
  QThread::msleep(30);
  EXPECT_EQ(worker.Entries().size(), 1u) << "something ran while the worker was held";
  worker.Release();
  ASSERT_TRUE(worker.WaitFor(
      [](const auto& e) { return WParamsOf(e, msg::TIMER_TICK).size() >= 3; }, 5s));

  const auto entries = worker.Entries();
  ASSERT_EQ(entries[0].number, kTimerThenBlock);
  const auto id = static_cast<std::uintptr_t>(entries[0].lParam);
  ASSERT_NE(id, 0u);
  for (std::uintptr_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[1 + i].number, kRecord) << "position " << i << " after the hold";
    EXPECT_EQ(entries[1 + i].wParam, i);
  }
  for (const Entry& e : entries) {
    if (e.number != msg::TIMER_TICK) continue;
    EXPECT_EQ(e.wParam, id);
    EXPECT_EQ(e.lParam, 0);
    EXPECT_TRUE(e.onOwnThread);
  }
}

TEST(WorkerThread, KillFromAnotherThreadEndsTheTicks) {
  TestWorker worker;
  ASSERT_TRUE(worker.CreateThread());
  worker.PostThreadMessage(kStartTimer, 2);
  ASSERT_TRUE(worker.WaitFor(
      [](const auto& e) { return WParamsOf(e, msg::TIMER_TICK).size() >= 3; }, 5s));
  const auto id = static_cast<unsigned>(worker.Entries()[0].lParam);

  worker.KillThreadTimer(id);
  // The first marker goes through the queue behind the kill, so once it has been handled the
  // timer is dead; ticks posted before that may still come, ahead of the second marker.
  worker.PostThreadMessage(kRecord, 1);
  ASSERT_TRUE(worker.WaitFor([](const auto& e) { return !WParamsOf(e, kRecord).empty(); }, 5s));
  worker.PostThreadMessage(kRecord, 2);
  ASSERT_TRUE(worker.WaitFor([](const auto& e) { return WParamsOf(e, kRecord).size() == 2; }, 5s));
  const size_t afterSecondMarker = worker.Entries().size();
  QThread::msleep(100);  // fifty periods

  const auto entries = worker.Entries();
  EXPECT_EQ(entries.size(), afterSecondMarker) << "ticks arrived after the kill took effect";
  for (const Entry& e : entries) {
    if (e.number != msg::TIMER_TICK) continue;
    EXPECT_EQ(e.wParam, id) << "only the dead timer ticked";
  }
}

TEST(WorkerThread, TimerIdsAreNotReusedOneAfterAnother) {
  // A tick of a killed timer may still wait in the queue; if the next timer got the same id,
  // that stale tick would pass for the new timer's first.
  TestWorker worker;
  ASSERT_TRUE(worker.CreateThread());
  worker.PostThreadMessage(kStartTimer, 60000);
  ASSERT_TRUE(worker.WaitForCount(1, 5s));
  const auto first = static_cast<std::uintptr_t>(worker.Entries()[0].lParam);
  worker.PostThreadMessage(kKillTimer, first);
  worker.PostThreadMessage(kStartTimer, 60000);
  worker.PostThreadMessage(kKillTimer, 0);  // 0 is no timer: ignored
  worker.PostThreadMessage(kStartTimer, 60000);
  ASSERT_TRUE(worker.WaitForCount(5, 5s));
  const auto entries = worker.Entries();
  const auto second = static_cast<std::uintptr_t>(entries[2].lParam);
  const auto third = static_cast<std::uintptr_t>(entries[4].lParam);
  EXPECT_NE(second, 0u);
  EXPECT_NE(third, 0u);
  EXPECT_NE(second, first);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

TEST(WorkerThread, StopThreadReturnsWithinItsLimit) {
  TestWorker worker;
  ASSERT_TRUE(worker.CreateThread());
  EXPECT_TRUE(worker.IsRunning());
  worker.PostThreadMessage(kStartTimer, 1);  // a live timer must not keep the thread up
  ASSERT_TRUE(worker.WaitForCount(2, 5s));
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(worker.StopThread(2s));
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_FALSE(worker.IsRunning());
  // Back on the thread that made it, so that it can be destroyed there.
  EXPECT_EQ(worker.thread(), QThread::currentThread());
  EXPECT_TRUE(worker.StopThread(1s)) << "a stopped worker stops at once";
}

TEST(WorkerThread, StopThreadReportsAStuckHandlerAndStopsOnceItFinishes) {
  TestWorker worker;
  ASSERT_TRUE(worker.CreateThread());
  worker.PostThreadMessage(kBlock);
  ASSERT_TRUE(worker.WaitBlocked(5s));

  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(worker.StopThread(200ms));
  const qint64 elapsed = clock.elapsed();
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 2000);
  EXPECT_TRUE(worker.IsRunning());

  worker.Release();
  EXPECT_TRUE(worker.StopThread(5s));
  EXPECT_FALSE(worker.IsRunning());
}

}  // namespace
