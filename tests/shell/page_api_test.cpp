#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/support/shell_fixture.h"

namespace {

using PageApiTest = ShellFixture;

TEST_F(PageApiTest, CallsResolveWithTheAnswerAndRejectWithTheBareErrorText) {
  // Resolves with the arguments as given, so the page gets its own values back, non-ASCII text
  // included.
  handlers["echo"] = [](CommandCall call) { call.responder->resolve(call.arguments); };
  handlers["fail"] = [](CommandCall call) { call.responder->reject(Json("boom")); };
  // A thrown exception becomes a rejection carrying what() as bare text.
  handlers["throws"] = [](CommandCall) { throw std::runtime_error("handler threw"); };
  // Returns without answering; the call is still settled, rejected with a fixed text, once it is
  // dropped.
  handlers["dropped"] = [](CommandCall) {};
  open_page("invoke.html");
  Json report = wait_for_report();

  EXPECT_EQ(report["echo"],
            Json::parse(R"({"resolved": {"text": "héllo ✓", "n": 5, "list": [1, 2]}})"));
  EXPECT_EQ(report["noArgs"], Json::parse(R"({"resolved": {}})"));
  EXPECT_EQ(report["arrayArgs"], Json::parse(R"({"resolved": [1, 2]})"));
  // The rejection value reaches the page unwrapped, as a plain string and not an error object.
  EXPECT_EQ(report["fail"], Json::parse(R"({"rejected": "boom", "type": "string"})"));
  // Through the real dispatcher: unknown names and arguments that are not an object.
  EXPECT_EQ(report["unknown"]["rejected"], "command no_such_command not found");
  EXPECT_EQ(report["badArgs"]["rejected"],
            "invalid args `language` for command `save_language_to_config`: command "
            "save_language_to_config missing required key language");
  // Nothing a page passes or a handler does leaves a call pending.
  EXPECT_EQ(report["unwritable"]["type"], "string");
  EXPECT_EQ(report["throws"]["rejected"], "handler threw");
  EXPECT_EQ(report["dropped"]["rejected"], "the command ended without an answer");
  // The page API offers these and nothing else.
  EXPECT_EQ(report["surface"], Json::parse(R"(["invoke", "listen", "message", "window"])"));
  EXPECT_EQ(report["windowSurface"], Json::parse(R"(["close", "minimize", "startDragging"])"));
  EXPECT_EQ(report["internals"], Json::array());
  EXPECT_EQ(report["href"], "app://localhost/invoke.html");
}

TEST_F(PageApiTest, AnswersFromOtherThreadsSettleTheirOwnCallsInTheOrderGiven) {
  std::vector<CommandCall> waiting;
  std::thread answering;
  // Holds calls until three have arrived, then answers them from another thread in an order other
  // than their arrival.
  handlers["later"] = [&](CommandCall call) {
    waiting.push_back(std::move(call));
    if (waiting.size() < 3) return;
    answering = std::thread([calls = std::move(waiting)] {
      // Calls a, b, c answered as c, a, b.
      calls[2].responder->resolve(Json("C"));
      calls[0].responder->resolve(Json("A"));
      calls[1].responder->reject(Json("B failed"));
    });
  };
  open_page("out_of_order.html");
  Json report = wait_for_report();
  // Joined before the report is checked and before `answering` goes out of scope, since destroying
  // a joinable std::thread calls std::terminate.
  answering.join();

  EXPECT_EQ(report["order"], Json::parse(R"(["C", "A", "rejected: B failed"])"));
  // Per call: a got "A", b was rejected and shows null, c got "C", while the order of settling was
  // C, A, B.
  EXPECT_EQ(report["values"], Json::parse(R"(["A", null, "C"])"));
}

TEST_F(PageApiTest, EventsFromAnotherThreadReachTheListenersSubscribedWhenTheyArrive) {
  std::thread emitting;
  handlers["start_ticks"] = [&](CommandCall call) {
    // Resolving first lets the page's call finish before any tick is sent.
    call.responder->resolve(nullptr);
    emitting = std::thread([app = call.app, window = call.window] {
      for (int n = 0; n < 5; ++n) {
        // Both ways of emitting: to every window and to the calling one.
        auto sent = n % 2 == 0 ? app->emit_all("tick", Json{{"n", n}})
                               : window->emit("tick", Json{{"n", n}});
        EXPECT_TRUE(sent);
      }
    });
  };
  open_page("events.html");
  Json report = wait_for_report();
  emitting.join();

  Json expected = Json::array();
  for (int n = 0; n < 5; ++n) expected.push_back(Json::array({"tick", Json{{"n", n}}}));
  EXPECT_EQ(report["got"], expected);
  EXPECT_EQ(report["stopped"], Json::parse("[0, 1]"));
  EXPECT_EQ(report["addedDuringDelivery"], 4);
}

TEST_F(PageApiTest, AFloodOfEventsArrivesWholeAndInOrder) {
  constexpr int kEvents = 20000;
  std::thread emitting;
  handlers["start_flood"] = [&](CommandCall call) {
    call.responder->resolve(nullptr);
    emitting = std::thread([window = call.window] {
      for (int n = 0; n < kEvents; ++n) {
        // The last flag marks event 19999, so the page knows when to send its report.
        EXPECT_TRUE(window->emit("flood", Json{{"n", n}, {"last", n == kEvents - 1}}));
      }
    });
  };
  open_page("event_flood.html");
  // Twice the default wait, to leave time for 20000 events.
  Json report = wait_for_report(std::chrono::seconds(60));
  emitting.join();
  EXPECT_EQ(report, Json::parse(R"({"count": 20000, "outOfOrder": 0})"));
}

TEST_F(PageApiTest, EventsSentBeforeThePageIsReadyWaitForIt) {
  handlers["emit_after_ready"] = [](CommandCall call) {
    (void)call.app->emit_all("early", Json("after"));
    call.responder->resolve(nullptr);
  };
  // The setup step runs while the window is being built; a failed emit returns its error, which
  // fails the build.
  open(config_for("early_events.html"), [](std::shared_ptr<AppHandle> app) -> Result<void> {
    // Sent while the window is being built, before the event loop even runs.
    if (auto sent = app->emit_all("early", Json(1)); !sent) return sent;
    if (auto sent = app->get_window("main")->emit("early", Json(2)); !sent) return sent;
    // Joined at once, so the third early event is sent before setup returns.
    std::thread([app] { (void)app->emit_all("early", Json(3)); }).join();
    return ok();
  });
  Json report = wait_for_report();

  EXPECT_EQ(report["early"], Json::parse(R"([1, 2, 3, "after"])"));
  // Under "late" the page records only "after", the event sent once it was ready.
  EXPECT_EQ(report["late"], Json::parse(R"(["after"])"));
}

TEST_F(PageApiTest, PagesAreServedFromMemoryWithTheirContentType) {
  open_page("scheme.html");
  Json report = wait_for_report();

  EXPECT_EQ(report["href"], "app://localhost/scheme.html");
  EXPECT_EQ(report["dataStatus"], 200);
  EXPECT_EQ(report["dataType"], "application/json");
  EXPECT_EQ(report["data"], Json::parse(R"({"name": "Kelvora", "servers": [1, 2]})"));
  // A file missing from the page set answers 404 instead of failing the request.
  EXPECT_EQ(report["missingStatus"], 404);
  EXPECT_EQ(report["svgType"], "image/svg+xml");
  EXPECT_EQ(report["spaced"], "spaces in a name");
  EXPECT_EQ(report["blobUrl"], true);
  EXPECT_EQ(report["moduleRan"], true);
  EXPECT_EQ(report["imported"], 42);
  EXPECT_EQ(report["stored"], "kept");
}

}  // namespace
