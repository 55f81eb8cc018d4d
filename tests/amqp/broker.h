// Test support for the broker tests: the private broker of this build (started
// by the CTest fixture), the independent peer client, and running a libev
// loop until something holds.
#pragma once

#include <ev.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace amqp_test {

inline std::string broker_dir() { return AMQP_BROKER_DIR; }

// The broker's AMQP port, 0 when the fixture did not start it.
inline int broker_port() {
  std::ifstream f(broker_dir() + "/port");
  int port = 0;
  f >> port;
  return port;
}

inline std::string broker_url(int port = broker_port()) {
  return "amqp://guest:guest@127.0.0.1:" + std::to_string(port);
}

inline test_support::RunResult broker(const std::vector<std::string>& args) {
  std::vector<std::string> all{args.front(), broker_dir()};
  all.insert(all.end(), args.begin() + 1, args.end());
  return test_support::run_program(OMBRIX_SOURCE_DIR "/tests/amqp/broker.sh", all);
}

// rabbitmqctl's answer for `args`, without its headers.
inline std::string ctl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"ctl", "-q", args.front()};
  if (args.front().rfind("list_", 0) == 0) all.push_back("--no-table-headers");
  all.insert(all.end(), args.begin() + 1, args.end());
  return broker(all).output;
}

inline test_support::RunResult peer(const std::vector<std::string>& args) {
  std::vector<std::string> all{OMBRIX_SOURCE_DIR "/tests/amqp/peer.py",
                               std::to_string(broker_port())};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::run_program("/usr/bin/python3", all);
}

// The messages the peer took from `queue` (up to `count`, waiting at most
// `timeout` s), one JSON object each.
inline std::vector<nlohmann::json> peer_get(const std::string& queue, int count, double timeout) {
  auto run = peer({"get", queue, std::to_string(count), std::to_string(timeout)});
  std::vector<nlohmann::json> out;
  size_t start = 0;
  while (start < run.output.size()) {
    size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    if (end > start) out.push_back(nlohmann::json::parse(run.output.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// How many consumers `queue` has (0 when it does not exist), as the broker
// answers the peer: far cheaper than rabbitmqctl, which starts a whole Erlang
// node each time, where a test polls.
inline int consumer_count(const std::string& queue) {
  auto run = peer({"consumers", queue});
  return run.status == 0 ? std::atoi(run.output.c_str()) : -1;
}

// Names no other test (or copy of the suite) uses.
inline std::string unique_name(const std::string& what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("t.") + info->name() + "." + std::to_string(::getpid()) + "." + what;
}

// Runs `loop` until `done` holds; false when `seconds` passed first.
inline bool run_until(struct ev_loop* loop, const std::function<bool()>& done, double seconds = 15) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ev_run(loop, EVRUN_NOWAIT);
    ::usleep(2000);
  }
  return true;
}

// Runs `loop` for `seconds`.
inline void run_for(struct ev_loop* loop, double seconds) {
  run_until(loop, [] { return false; }, seconds);
}

// Runs `loop` for `seconds` as a service runs it: blocking for its next event,
// with no pause between iterations (idle watchers run as soon as the loop has
// nothing else to do, before the broker's answers arrive).
inline void run_unpaced_for(struct ev_loop* loop, double seconds) {
  struct Deadline {
    ev_timer timer{};
    bool passed = false;
  } d;
  ev_timer_init(&d.timer, [](struct ev_loop*, ev_timer* w, int) {
    static_cast<Deadline*>(w->data)->passed = true;
  }, seconds, 0);
  d.timer.data = &d;
  ev_timer_start(loop, &d.timer);
  while (!d.passed) ev_run(loop, EVRUN_ONCE);
  ev_timer_stop(loop, &d.timer);
}

}  // namespace amqp_test
