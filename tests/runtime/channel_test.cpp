/*
 * Tests the bounded channel. try_send answers Sent, Full or Closed without waiting, while send and
 * recv are awaited inside tasks that Runtime runs. Once every sender is gone, a receiver gets the
 * buffered items and then an empty result. Dropping the receiver closes the channel for senders,
 * including one already waiting for room.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "runtime/task_runtime.h"

namespace runtime {
namespace {

TEST(Channel, TrySendReportsFullAndClosed) {
  // With capacity 2 the third send is Full until a receive frees a slot. Dropping the receiver in
  // the inner scope makes the next send Closed.
  auto [sender, receiver] = channel<int>(2);
  EXPECT_EQ(sender.try_send(1), TrySend::Sent);
  EXPECT_EQ(sender.try_send(2), TrySend::Sent);
  EXPECT_EQ(sender.try_send(3), TrySend::Full);
  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_EQ(sender.try_send(4), TrySend::Sent);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.try_send(5), TrySend::Closed);
}

TEST(Channel, DeliversBufferedItemsBeforeReportingTheEnd) {
  Runtime rt(2);
  auto [sender, receiver] = channel<int>(10);
  EXPECT_EQ(sender.try_send(1), TrySend::Sent);
  // Copies share one channel; recv ends only after both copies are dropped and both items are
  // delivered.
  auto copy = sender;
  EXPECT_EQ(copy.try_send(2), TrySend::Sent);
  { auto a = std::move(sender), b = std::move(copy); }
  auto got = rt.block_on([](Receiver<int> r) -> Task<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await r.recv()) out.push_back(*v);
    co_return out;
  }(std::move(receiver)));
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(Channel, ManyProducersKeepEachProducersOrderAndLoseNothing) {
  Runtime rt(4);
  constexpr int kProducers = 4, kEach = 5000;
  // A capacity of 8 against 20000 items forces senders to wait for room. The receiver tracks the
  // next expected index for each producer.
  auto [sender, receiver] = channel<std::pair<int, int>>(8);
  for (int p = 0; p < kProducers; ++p) {
    rt.spawn([](Sender<std::pair<int, int>> s, int p) -> Task<void> {
      for (int i = 0; i < kEach; ++i) {
        auto sent = co_await s.send({p, i});
        if (!sent) throw std::runtime_error(sent.error());
      }
    }(sender, p));
  }
  { auto drop = std::move(sender); }
  auto next = rt.block_on([](Receiver<std::pair<int, int>> r) -> Task<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    while (auto v = co_await r.recv()) {
      if (v->second != next[v->first]) throw std::runtime_error("out of order");
      ++next[v->first];
    }
    co_return next;
  }(std::move(receiver)));
  EXPECT_EQ(next, std::vector<int>(kProducers, kEach));
}

TEST(Channel, WaitingSenderFailsWhenTheReceiverGoes) {
  // One worker runs its tasks in the order they were started, each up to its first wait: once
  // a task started after the sender has run, the sender waits in the full channel.
  Runtime rt(1);
  auto [sender, receiver] = channel<int>(1);
  EXPECT_EQ(sender.try_send(1), TrySend::Sent);
  std::promise<std::string> text;
  auto sent = text.get_future();
  rt.spawn([](Sender<int> s, std::promise<std::string>& text) -> Task<void> {
    auto sent = co_await s.send(2);
    text.set_value(sent ? "sent" : sent.error());
  }(sender, text));
  rt.block_on([]() -> Task<void> { co_return; }());
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the send did not wait for room";
  { auto gone = std::move(receiver); }
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the waiting sender was not woken";
  EXPECT_EQ(sent.get(), "channel closed");
}

}  // namespace
}  // namespace runtime
