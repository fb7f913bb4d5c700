// Synchronous sends into the UI thread, and the orders in which the main window sees the
// messages of a connect, a disconnect by the user and the dial-up manager's session end.

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/MessageWindow.h"
#include "common/Messages.h"
#include "common/StatusTexts.h"
#include "common/WorkerThread.h"
#include "ras/VPNConnMgr.h"
#include "tests/common/TestWaits.h"
#include "tests/support/QtPrinters.h"

using namespace std::chrono_literals;
using testwaits::ProcessEventsUntil;
using testwaits::Watchdog;

namespace {

struct Seen {
  unsigned number;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  std::optional<QString> text;  // the receiver's own copy
  bool onUiThread;

  bool operator==(const Seen&) const = default;
};

// Short form of an expected entry: the thread is always the UI thread.
Seen Msg(unsigned number, std::uintptr_t w, std::intptr_t l) { return {number, w, l, {}, true}; }
Seen Text(unsigned number, const QString& text, std::intptr_t l) { return {number, 0, l, text, true}; }

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.number << ", w=" << s.wParam << ", l=" << s.lParam;
  if (s.text) *os << ", \"" << s.text->toStdString() << "\"";
  *os << (s.onUiThread ? ", ui" : ", NOT ui") << "}";
}

// A main window that records every status, address and clock message it handles.
class RecordingWindow : public MessageWindow<QObject> {
 public:
  RecordingWindow() {
    for (unsigned number : {msg::STATUS, msg::ADDRESS, msg::CLOCK, kProbe}) {
      OnMessage(number, [this](const WindowMessage& m) {
        std::optional<QString> text;
        if (m.text != nullptr) text = *m.text;
        std::lock_guard lock(m_mutex);
        m_seen.push_back({m.number, m.wParam, m.lParam, text,
                          QThread::currentThread() == thread()});
        m_count.store(m_seen.size());
        return static_cast<std::intptr_t>(1000 + m_seen.size());
      });
    }
  }
  static constexpr unsigned kProbe = 5100;

  std::vector<Seen> SeenSoFar() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  size_t Count() const { return m_count.load(); }
  bool WaitForCount(size_t n) {
    return ProcessEventsUntil([this, n] { return Count() >= n; }, 5s);
  }

 private:
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
  std::atomic<size_t> m_count{0};
};

// A worker whose handlers are given by the test; it sends to the window like a manager does.
class FakeManager : public CWorkerThread {
 public:
  explicit FakeManager(IMessageWindow* mainDlg)
      : CWorkerThread(QStringLiteral("fake-manager")), m_pMainDlg(mainDlg) {}
  ~FakeManager() override { StopThread(5s); }

  void On(unsigned number, std::function<void(FakeManager&, std::uintptr_t)> handler) {
    OnMessage(number, [this, handler](std::uintptr_t w, std::intptr_t) { handler(*this, w); });
  }
  using CWorkerThread::KillThreadTimer;
  using CWorkerThread::SetThreadTimer;

  IMessageWindow* m_pMainDlg;
  std::atomic<unsigned> m_timer{0};
};

// The session end both managers run: clock stopped, idle status, address cleared.
void EndSession(FakeManager& mgr, std::uintptr_t) {
  SendWindowMessage(mgr.m_pMainDlg, msg::CLOCK, msg::CLOCK_STOP, 0);
  SendWindowText(mgr.m_pMainDlg, msg::STATUS, status::NotConnected(), connstate::IDLE);
  SendWindowText(mgr.m_pMainDlg, msg::ADDRESS, QString(), 0);
}

TEST(WindowSend, FromAWorkerWaitsUntilTheUiThreadHasHandledEachMessage) {
  RecordingWindow window;
  FakeManager mgr(&window);
  constexpr int kSends = 50;
  std::vector<std::pair<std::intptr_t, size_t>> returns;  // worker-side only until joined
  std::atomic<bool> done{false};
  mgr.On(msg::CONNECT, [&](FakeManager& m, std::uintptr_t) {
    for (int i = 0; i < kSends; ++i) {
      const std::intptr_t result =
          SendWindowMessage(m.m_pMainDlg, RecordingWindow::kProbe, static_cast<std::uintptr_t>(i));
      // When the send returns, exactly this message and the ones before it have been handled.
      returns.emplace_back(result, window.Count());
    }
    done = true;
  });
  ASSERT_TRUE(mgr.CreateThread());
  mgr.PostThreadMessage(msg::CONNECT);
  ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }, 10s));
  ASSERT_TRUE(mgr.StopThread(5s));

  ASSERT_EQ(returns.size(), static_cast<size_t>(kSends));
  const auto seen = window.SeenSoFar();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kSends));
  for (int i = 0; i < kSends; ++i) {
    EXPECT_EQ(seen[i].wParam, static_cast<std::uintptr_t>(i));
    EXPECT_TRUE(seen[i].onUiThread);
    EXPECT_EQ(returns[i].second, static_cast<size_t>(i + 1)) << "the worker ran ahead at " << i;
    EXPECT_EQ(returns[i].first, 1001 + i) << "the handler's result comes back";
  }
}

TEST(WindowSend, TheTextIsTheReceiversCopyOnceTheSendReturns) {
  RecordingWindow window;
  FakeManager mgr(&window);
  std::atomic<bool> done{false};
  mgr.On(msg::CONNECT, [&](FakeManager& m, std::uintptr_t) {
    // The sender's string changes, and finally dies, right after each send returns.
    auto text = std::make_unique<QString>(QStringLiteral("接続中"));
    for (int i = 0; i < 20; ++i) {
      SendWindowText(m.m_pMainDlg, msg::STATUS, *text, connstate::CONNECTED);
      *text = QStringLiteral("changed %1").arg(i);
      text->append(QString(64, QChar(u'x')));
    }
    SendWindowText(m.m_pMainDlg, msg::ADDRESS, *text, 0);
    text.reset();
    done = true;
  });
  ASSERT_TRUE(mgr.CreateThread());
  mgr.PostThreadMessage(msg::CONNECT);
  ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }, 10s));
  ASSERT_TRUE(mgr.StopThread(5s));

  const auto seen = window.SeenSoFar();
  ASSERT_EQ(seen.size(), 21u);
  EXPECT_EQ(seen[0], Text(msg::STATUS, QStringLiteral("接続中"), connstate::CONNECTED));
  for (int i = 1; i < 20; ++i)
    EXPECT_EQ(seen[i].text, QStringLiteral("changed %1").arg(i - 1) + QString(64, QChar(u'x')));
  EXPECT_EQ(seen[20].text, QStringLiteral("changed 19") + QString(64, QChar(u'x')));
}

TEST(WindowSend, OnTheUiThreadRunsDirectlyWithoutBlocking) {
  RecordingWindow window;
  const QString address = QStringLiteral("203.0.113.7");
  std::intptr_t clock = 0;
  std::intptr_t text = 0;
  {
    // A blocking queued call into one's own thread never returns: the watchdog ends the test.
    Watchdog guard("a send on the UI thread", 5s);
    clock = SendWindowMessage(&window, msg::CLOCK, msg::CLOCK_START, 0);
    // Handled before the call returned, with no event loop running.
    EXPECT_EQ(window.Count(), 1u);
    text = SendWindowText(&window, msg::ADDRESS, address, 0);
  }
  EXPECT_EQ(clock, 1001);
  EXPECT_EQ(text, 1002);
  EXPECT_EQ(window.SeenSoFar(), (std::vector<Seen>{Msg(msg::CLOCK, msg::CLOCK_START, 0),
                                                   Text(msg::ADDRESS, address, 0)}));
  EXPECT_EQ(SendWindowMessage(&window, 9999), 0) << "no handler: 0";
}

TEST(WindowSend, ANullWindowGivesZeroFromAnyThread) {
  EXPECT_EQ(SendWindowMessage(nullptr, msg::CLOCK, msg::CLOCK_STOP), 0);
  EXPECT_EQ(SendWindowText(nullptr, msg::STATUS, status::NotConnected(), connstate::IDLE), 0);
  PostWindowMessage(nullptr, msg::CONNECT_REQUEST);

  FakeManager mgr(nullptr);
  std::atomic<int> results{-1};
  mgr.On(msg::CONNECT, [&](FakeManager& m, std::uintptr_t) {
    results = static_cast<int>(SendWindowMessage(m.m_pMainDlg, msg::CLOCK, 1) +
                               SendWindowText(m.m_pMainDlg, msg::STATUS, QStringLiteral("x"), 0));
  });
  ASSERT_TRUE(mgr.CreateThread());
  mgr.PostThreadMessage(msg::CONNECT);
  ASSERT_TRUE(ProcessEventsUntil([&] { return results.load() != -1; }, 5s));
  EXPECT_EQ(results.load(), 0);
}

TEST(WindowPost, RunsLaterInPostingOrder) {
  RecordingWindow window;
  PostWindowMessage(&window, msg::CLOCK, 0, 1);
  PostWindowMessage(&window, msg::CLOCK, 0, 2);
  PostWindowMessage(&window, msg::CLOCK, 0, 3);
  EXPECT_EQ(window.Count(), 0u) << "a post does not run the handler at once";
  ASSERT_TRUE(window.WaitForCount(3));
  EXPECT_EQ(window.SeenSoFar(),
            (std::vector<Seen>{Msg(msg::CLOCK, 0, 1), Msg(msg::CLOCK, 0, 2), Msg(msg::CLOCK, 0, 3)}));
}

TEST(MessageFlow, DisconnectByTheUserShowsThePagesMessagesBeforeTheManagers) {
  RecordingWindow mainDlg;
  FakeManager mgr(&mainDlg);
  std::atomic<bool> managerStarted{false};
  mgr.On(msg::DISCONNECT, [&](FakeManager& m, std::uintptr_t w) {
    managerStarted = true;
    EndSession(m, w);
  });
  ASSERT_TRUE(mgr.CreateThread());

  // The page, on the UI thread: post the request, then tell the main window. The manager is
  // given time to start ending the session and to block in its first send before the page
  // sends anything, so a page send that went through the queue would come too late.
  mgr.PostThreadMessage(msg::DISCONNECT);
  // A plain wait: the page does not return to the event loop between its post and its sends.
  for (int i = 0; i < 500 && !managerStarted.load(); ++i) QThread::msleep(10);
  ASSERT_TRUE(managerStarted.load());
  QThread::msleep(50);
  {
    Watchdog guard("the page's sends", 5s);
    SendWindowText(&mainDlg, msg::STATUS, status::Disconnecting(), connstate::CONNECTED);
    SendWindowMessage(&mainDlg, msg::CLOCK, msg::CLOCK_STOP, 0);
  }
  ASSERT_TRUE(mainDlg.WaitForCount(5));

  EXPECT_EQ(mainDlg.SeenSoFar(),
            (std::vector<Seen>{
                Text(msg::STATUS, QStringLiteral("接続終了処理中"), 8192),
                Msg(msg::CLOCK, 1, 0),
                Msg(msg::CLOCK, 1, 0),
                Text(msg::STATUS, QStringLiteral("未接続"), -1),
                Text(msg::ADDRESS, QString(), 0),
            }));
}

TEST(MessageFlow, ConnectShowsTheManagersMessagesInItsOrder) {
  RecordingWindow mainDlg;
  FakeManager mgr(&mainDlg);
  const QString address = QStringLiteral("198.51.100.23");
  // Connect: "busy" at once; the tunnel comes up later, on a timer tick of this manager.
  mgr.On(msg::CONNECT, [](FakeManager& m, std::uintptr_t) {
    SendWindowText(m.m_pMainDlg, msg::STATUS, status::Connecting(), connstate::BUSY);
    m.m_timer = m.SetThreadTimer(20ms);
  });
  mgr.On(msg::TIMER_TICK, [address](FakeManager& m, std::uintptr_t id) {
    if (id != m.m_timer.load()) return;
    m.KillThreadTimer(m.m_timer.exchange(0));
    SendWindowText(m.m_pMainDlg, msg::STATUS, status::Connected(), connstate::CONNECTED);
    SendWindowMessage(m.m_pMainDlg, msg::CLOCK, msg::CLOCK_START, 0);
    SendWindowText(m.m_pMainDlg, msg::ADDRESS, address, 0);
  });
  ASSERT_TRUE(mgr.CreateThread());
  mgr.PostThreadMessage(msg::CONNECT, 0);
  ASSERT_TRUE(mainDlg.WaitForCount(4));
  ASSERT_TRUE(mgr.StopThread(5s));

  EXPECT_EQ(mainDlg.SeenSoFar(), (std::vector<Seen>{
                                     Text(msg::STATUS, QStringLiteral("デバイスに接続しています"), 0),
                                     Text(msg::STATUS, QStringLiteral("接続中"), 8192),
                                     Msg(msg::CLOCK, 0, 0),
                                     Text(msg::ADDRESS, address, 0),
                                 }));
}

const std::vector<Seen> kSessionEnd{
    Msg(msg::CLOCK, 1, 0),
    Text(msg::STATUS, QStringLiteral("未接続"), -1),
    Text(msg::ADDRESS, QString(), 0),
};

TEST(MessageFlow, DialUpSessionEndOnTheUiThreadSendsClockStatusAddress) {
  RecordingWindow mainDlg;
  CVPNConnMgr mgr;
  mgr.m_pMainDlg = &mainDlg;
  mgr.m_nReconnectTimer = 7;  // no such timer: only the field must be cleared
  {
    Watchdog guard("FinishSession on the UI thread", 5s);
    mgr.FinishSession();
  }
  // Direct calls: all three were handled before FinishSession returned.
  EXPECT_EQ(mainDlg.SeenSoFar(), kSessionEnd);
  EXPECT_EQ(mgr.m_nReconnectTimer.load(), 0u);
}

// The dial-up manager with one more handler: the session end run on its own thread.
class DialUpOnItsThread : public CVPNConnMgr {
 public:
  static constexpr unsigned kFinish = 5200;
  DialUpOnItsThread() {
    OnMessage(kFinish, [this](std::uintptr_t, std::intptr_t) { FinishSession(); });
  }
  ~DialUpOnItsThread() override { StopThread(5s); }
};

TEST(MessageFlow, DialUpSessionEndOnTheManagersThreadKeepsTheOrder) {
  RecordingWindow mainDlg;
  DialUpOnItsThread mgr;
  mgr.m_pMainDlg = &mainDlg;
  ASSERT_TRUE(mgr.CreateThread());
  mgr.PostThreadMessage(DialUpOnItsThread::kFinish);
  ASSERT_TRUE(mainDlg.WaitForCount(3));
  ASSERT_TRUE(mgr.StopThread(5s));
  EXPECT_EQ(mainDlg.SeenSoFar(), kSessionEnd);
}

}  // namespace
