/*
 * Tests CommThread, the worker that runs engine commands against the fake protocols and processor
 * of FakeEngineTest. Launch hands a command to the worker and returns false while the worker is
 * claimed or a pass runs. WaitIdle blocks until the worker has finished. Claim and Release bracket
 * a settings edit, and Post queues a task that the tests show running between commands. To stop
 * inside a pass, a test uses the processor hook with two promises: `inside` tells the test the
 * pass has begun, and `released` lets it finish.
 */
#include "engine/comm_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "fake_protocols.h"
#include "support/fake_clock.h"
#include "support/recording_ui.h"
#include "support/sandbox.h"

namespace quillet {
namespace {

using testing::FakeClock;
using testing::FakeProcessor;
using testing::FakeProtocols;
using testing::RecordingUi;

class CommThreadTest : public testing::FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    // Account 0 is configured with a one-minute check interval before each test builds its worker.
    Configure(0, "alice").check_interval_minutes = 1;
  }

  // The log is read in binary mode so its CR LF line ends compare as written. If the file is
  // missing, nothing is read and the result is empty.
  std::string SessionLogText() {
    std::ifstream in(dirs().current + "/quillet_session.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(CommThreadTest, RunsTheCommandOnTheWorkerAndGoesIdle) {
  protocols->boxes[0].messages = {{"a", "hello"}};
  CommThread worker(*engine, Fakes());
  ASSERT_TRUE(worker.Launch(kCommandStartForwarding));
  worker.WaitIdle();
  // One pass over one new message leaves the working and busy counters back at 0 and started at 1.
  // The UIDL store on disk shows the pass saved what it saw.
  EXPECT_EQ(processor->seen, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(engine->working, 0);
  EXPECT_EQ(engine->busy, 0);
  EXPECT_EQ(engine->started, 1);
  EXPECT_TRUE(Exists(engine->paths.UidlStorePath()));
  // And again: the worker takes any number of commands, one at a time.
  protocols->boxes[0].messages.push_back({"b", "again"});
  ASSERT_TRUE(worker.Launch(kCommandTick));
  worker.WaitIdle();
  EXPECT_EQ(processor->seen, (std::vector<std::string>{"hello", "again"}));
}

// A settings edit can never open between a launch and the worker taking the
// command; a task runs between two commands, never inside one.
TEST_F(CommThreadTest, SettingsChangesWaitForThePassAndNeverRunInsideIt) {
  protocols->boxes[0].messages = {{"a", "slow"}};
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> in_pass{false};
  // The hook blocks the pass inside message processing until the test releases it, and flags the
  // time spent there in in_pass.
  processor->hook = [&] {
    in_pass = true;
    inside.set_value();
    released.wait();
    in_pass = false;
  };
  CommThread worker(*engine, Fakes());
  ASSERT_TRUE(worker.Launch(kCommandStartForwarding));
  EXPECT_FALSE(worker.Claim());  // pending or running: either way, no edit
  inside.get_future().wait();
  EXPECT_FALSE(worker.Claim());
  // The flag starts true, so the check passes only if the task itself ran and stored false.
  std::atomic<bool> ran_inside{true};
  std::promise<void> task_done;
  worker.Post([&] {
    ran_inside = in_pass.load();
    task_done.set_value();
  });
  // Release comes after Post, so the task is queued while the pass is held. Had it run inside the
  // pass, it would have read in_pass as true.
  release.set_value();
  task_done.get_future().wait();
  EXPECT_FALSE(ran_inside);
  worker.WaitIdle();
  ASSERT_TRUE(worker.Claim());
  EXPECT_FALSE(worker.Launch(kCommandTick));  // claimed: no command starts
  worker.Release();
  EXPECT_TRUE(worker.Launch(kCommandTick));
  worker.WaitIdle();
}

TEST_F(CommThreadTest, CommandDuringAPassIsDropped) {
  protocols->boxes[0].messages = {{"a", "slow"}};
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  processor->hook = [&] {
    inside.set_value();
    released.wait();
  };
  CommThread worker(*engine, Fakes());
  ASSERT_TRUE(worker.Launch(kCommandStartForwarding));
  inside.get_future().wait();
  // While the pass is held, the engine counts one pass working, and both launches below are
  // refused.
  EXPECT_EQ(engine->working, 1);
  EXPECT_FALSE(worker.Launch(kCommandTick));
  EXPECT_FALSE(worker.Launch(kCommandStartForwarding));
  release.set_value();
  worker.WaitIdle();
  // The hook is cleared because its promises are already satisfied, and a second set_value would
  // throw.
  processor->hook = nullptr;
  EXPECT_EQ(processor->seen.size(), 1u);
  // The check's session serves the one pass; the commands sent meanwhile ran nothing.
  EXPECT_EQ(protocols->CallsStartingWith("pop-open").size(), 1u);
}

TEST_F(CommThreadTest, CommandWhileBusyIsRejectedWithATraceLine) {
  engine->settings.global.debug_logging = 1;
  // A fixed local time makes the trace line's stamp 08:05:09.
  clock.SetLocalTime(2026, 12, 10, 8, 5, 9);
  engine->busy = 1;  // a run that has not let go of the engine
  CommThread worker(*engine, Fakes());
  ASSERT_TRUE(worker.Launch(kCommandStartForwarding));
  worker.WaitIdle();
  // A rejected command makes no protocol call at all.
  EXPECT_TRUE(protocols->calls.empty());
  EXPECT_EQ(SessionLogText(),
            "****: 08:05:09 ERROR REPORT: Launching thread rejected by semaphore.\r\n");
  // Once busy is cleared, the same worker accepts a command, so the rejection left no state
  // behind.
  engine->busy = 0;
  ASSERT_TRUE(worker.Launch(kCommandStartForwarding));
  worker.WaitIdle();
  EXPECT_FALSE(protocols->calls.empty());
}

TEST_F(CommThreadTest, WithoutDebugLoggingNoSessionLogIsCreated) {
  engine->busy = 1;
  CommThread worker(*engine, Fakes());
  // The result is ignored; only the absence of the log file is checked.
  worker.Launch(kCommandTick);
  worker.WaitIdle();
  EXPECT_FALSE(Exists(dirs().current + "/quillet_session.log"));
}

}  // namespace
}  // namespace quillet
