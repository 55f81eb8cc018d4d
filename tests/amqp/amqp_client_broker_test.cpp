// AmqpClient with its watcher and connection layer against the private
// broker; the broker's own view (rabbitmqctl) and an independent client
// (pika) check what it did.
#include <ev.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "amqp/amqp_client.h"
#include "amqp/amqp_watcher.h"
#include "tests/amqp/broker.h"
#include "tests/amqp/relay.h"
#include "tests/amqp/silent_listener.h"
#include "tests/support/temp_root.h"

namespace {

using amqp_test::ctl;
using amqp_test::peer;
using amqp_test::peer_get;
using amqp_test::run_until;

struct Recorder : AmqpMsgCallback {
  void on_message(const std::string& body, const std::string& corr,
                  const std::string& reply_to) override {
    messages.emplace_back(body, corr, reply_to);
  }
  void on_event(const std::string& pool, bool started) override { events.emplace_back(pool, started); }
  std::vector<std::tuple<std::string, std::string, std::string>> messages;
  std::vector<std::pair<std::string, bool>> events;
};

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class AmqpClientBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(amqp_test::broker_port(), 0) << "the broker fixture did not start";
    loop_ = ev_loop_new(EVFLAG_AUTO);
    exchange_ = amqp_test::unique_name("ex");
    cmd_ = amqp_test::unique_name("cmd");
    pub_ = amqp_test::unique_name("pub");
    event_ = amqp_test::unique_name("ev");
  }
  void TearDown() override {
    client_.reset();
    ev_loop_destroy(loop_);
    // The queues of this test go with it.
    for (const auto& q : queues_) ctl({"delete_queue", q});
    for (const auto& q : {cmd_, pub_, event_}) ctl({"delete_queue", q});
  }

  AmqpClient& start(const std::string& url = amqp_test::broker_url(), uint32_t heartbeats = 5,
                    AmqpPoolLister pools = nullptr) {
    AmqpClient::Options o;
    o.first_attempt = 0.01;
    o.reconnect = 0.3;
    o.recreate_first = 0.1;
    o.recreate_max = 0.4;
    o.connect_timeout = 2;
    o.handshake_floor = 0.5;
    o.pools = std::move(pools);
    client_ = std::make_unique<AmqpClient>("ombrix-vm", loop_, recorder_, o);
    client_->apply_config(url, exchange_, event_, pub_, cmd_, heartbeats);
    client_->start();
    return *client_;
  }
  bool connected() const { return client_->watcher() && client_->watcher()->channels_usable(); }
  bool cache_empty() {
    PublishHead h = client_->cache().head();
    if (!h.busy && !h.msgid.empty()) client_->cache().release_head();
    return !h.busy && h.msgid.empty();
  }
  std::string consumers() { return ctl({"list_consumers", "queue_name", "consumer_tag"}); }

  test_support::TempRoot root_;
  struct ev_loop* loop_ = nullptr;
  Recorder recorder_;
  std::unique_ptr<AmqpClient> client_;
  std::string exchange_, cmd_, pub_, event_;
  std::vector<std::string> queues_;
};

TEST_F(AmqpClientBroker, DeclaresTheTopologyConsumesRequestsAndPublishesReplies) {
  start();
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  ASSERT_TRUE(run_until(loop_, [&] {
    return consumers().find(cmd_ + "\t" + cmd_ + "_tag") != std::string::npos;
  }));
  EXPECT_TRUE(has_line(ctl({"list_exchanges", "name", "type", "durable"}),
                       exchange_ + "\tdirect\ttrue"));
  std::string queues = ctl({"list_queues", "name", "durable"});
  for (const auto& q : {cmd_, pub_, event_}) EXPECT_TRUE(has_line(queues, q + "\ttrue")) << queues;
  std::string bindings = ctl({"list_bindings", "source_name", "destination_name", "routing_key"});
  for (const auto& q : {cmd_, pub_, event_})
    EXPECT_TRUE(has_line(bindings, exchange_ + "\t" + q + "\t" + q)) << bindings;

  // A request through the exchange, and one straight to the queue.
  peer({"send", exchange_, cmd_, R"({"id":1,"method":"host-inventory"})", "corr-1", "back"});
  peer({"send", "", cmd_, "not json", "", ""});
  ASSERT_TRUE(run_until(loop_, [&] { return recorder_.messages.size() == 2; }));
  EXPECT_EQ(recorder_.messages[0],
            std::make_tuple(std::string(R"({"id":1,"method":"host-inventory"})"),
                            std::string("corr-1"), std::string("back")));
  EXPECT_EQ(recorder_.messages[1], std::make_tuple(std::string("not json"), std::string(), std::string()));

  // Replies: to the publish queue through the exchange, to a reply-to queue
  // straight; one to a queue that does not exist is returned and dropped.
  std::string direct = amqp_test::unique_name("direct");
  queues_.push_back(direct);
  peer({"declare", direct});
  client_->publish_reply("r-1", R"({"result":1})", pub_);
  client_->publish_reply("r-2", R"({"result":2})", direct);
  client_->publish_reply("r-3", R"({"result":3})", amqp_test::unique_name("nowhere"));
  client_->publish_reply("", "dropped", pub_);
  ASSERT_TRUE(run_until(loop_, [&] { return cache_empty(); }));
  auto got = peer_get(pub_, 2, 3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["body"], R"({"result":1})");
  EXPECT_EQ(got[0]["correlation_id"], "r-1");
  EXPECT_EQ(got[0]["content_type"], "application/json");
  got = peer_get(direct, 1, 3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["correlation_id"], "r-2");
}

TEST_F(AmqpClientBroker, RepliesWaitInTheCacheWhileTheBrokerIsDownAndArriveOnceInOrder) {
  start();
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  ASSERT_EQ(amqp_test::broker({"pause"}).status, 0);
  bool resumed = false;
  struct Resume {
    bool& done;
    ~Resume() {
      if (!done) amqp_test::broker({"resume"});
    }
  } resume{resumed};
  ASSERT_TRUE(run_until(loop_, [&] { return !client_->watcher() || !client_->watcher()->connection_open(); }));
  for (int i = 1; i <= 5; ++i)
    client_->publish_reply("o-" + std::to_string(i), "{\"n\":" + std::to_string(i) + "}", pub_);
  amqp_test::run_for(loop_, 0.5);
  EXPECT_FALSE(cache_empty());
  PublishHead head = client_->cache().head();
  EXPECT_EQ(head.msgid, "o-1");
  client_->cache().release_head();

  ASSERT_EQ(amqp_test::broker({"resume"}).status, 0);
  resumed = true;
  ASSERT_TRUE(run_until(loop_, [&] { return cache_empty(); }, 30));
  auto got = peer_get(pub_, 10, 2);
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i]["correlation_id"], "o-" + std::to_string(i + 1));
}

TEST_F(AmqpClientBroker, PoolControlStartsAndStopsThePoolConsumer) {
  std::string pool_queue = amqp_test::unique_name("poolq");
  queues_.push_back(pool_queue);
  root_.write("/pools/zp1/.internal/etc/ombrix-vm_pool.conf", "ConsumeQueue = " + pool_queue + "\n");
  start();
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  const std::string consumer = pool_queue + "\t" + pool_queue + "_tag";

  client_->pool_control("zp1", "start");
  ASSERT_TRUE(run_until(loop_, [&] { return !recorder_.events.empty(); }));
  EXPECT_EQ(recorder_.events[0], std::make_pair(std::string("zp1"), true));
  EXPECT_NE(consumers().find(consumer), std::string::npos);
  // Starting again replaces the consumer; a request on the pool queue arrives once.
  client_->pool_control("zp1", "start");
  ASSERT_TRUE(run_until(loop_, [&] { return recorder_.events.size() == 2; }));
  peer({"send", exchange_, pool_queue, "{\"id\":7}", "p-7", ""});
  ASSERT_TRUE(run_until(loop_, [&] { return recorder_.messages.size() == 1; }));
  amqp_test::run_for(loop_, 0.3);
  EXPECT_EQ(recorder_.messages.size(), 1u);

  client_->pool_control("zp1", "Start");  // not a command
  client_->pool_control("nopool", "start");
  client_->pool_control("zp1", "stop");
  ASSERT_TRUE(run_until(loop_, [&] { return consumers().find(consumer) == std::string::npos; }));
  EXPECT_EQ(recorder_.events.size(), 2u);
  EXPECT_NE(ctl({"list_queues", "name"}).find(pool_queue), std::string::npos);
}

TEST_F(AmqpClientBroker, ACancelledCommandConsumerIsRestored) {
  start();
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  const std::string consumer = cmd_ + "\t" + cmd_ + "_tag";
  ASSERT_TRUE(run_until(loop_, [&] { return consumers().find(consumer) != std::string::npos; }));
  ctl({"delete_queue", cmd_});
  ASSERT_TRUE(run_until(loop_, [&] { return consumers().find(consumer) != std::string::npos; }, 20));
  peer({"send", "", cmd_, "{\"id\":2}", "after", ""});
  ASSERT_TRUE(run_until(loop_, [&] { return recorder_.messages.size() == 1; }));
}

TEST_F(AmqpClientBroker, HeartbeatsKeepAnIdleConnectionAndDetectADeadOne) {
  amqp_test::Relay relay(amqp_test::broker_port());
  // Heartbeats every 1 s; dead after 3 s without a byte.
  start(amqp_test::broker_url(relay.port()), 1);
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  amqp_test::run_for(loop_, 5);
  EXPECT_TRUE(client_->watcher()->connection_open());
  EXPECT_TRUE(connected());

  relay.frozen(true);
  ASSERT_TRUE(run_until(loop_, [&] { return !client_->watcher()->connection_open(); }, 8));
  relay.frozen(false);
  relay.close_all();
  // The next attempt finds the broker again.
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }, 10));
}

TEST_F(AmqpClientBroker, ReloadWithANewAddressReconnectsThere) {
  auto relay = std::make_unique<amqp_test::Relay>(amqp_test::broker_port());
  start();
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  client_->apply_config(amqp_test::broker_url(relay->port()), exchange_, event_, pub_, cmd_, 5);
  client_->reload();
  ASSERT_TRUE(run_until(loop_, [&] { return !connected(); }));
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  // The connection runs through the relay now: without it, it is lost.
  relay.reset();
  ASSERT_TRUE(run_until(loop_, [&] { return !client_->watcher()->connection_open(); }));
}

// The client's own orderly close (each SIGHUP) is no channel error: nothing
// is logged as one and no recreation is scheduled.
TEST_F(AmqpClientBroker, AnOrderlyCloseLogsNoChannelErrorAndSchedulesNoRecreation) {
  std::ostringstream log;
  auto saved = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>(
      "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  capture->set_level(spdlog::level::debug);
  spdlog::set_default_logger(capture);
  struct Restore {
    std::shared_ptr<spdlog::logger> saved;
    ~Restore() { spdlog::set_default_logger(saved); }
  } restore{saved};

  start();
  ASSERT_TRUE(run_until(loop_, [&] {
    return connected() && consumers().find(cmd_ + "\t" + cmd_ + "_tag") != std::string::npos;
  }));
  client_->reload();
  ASSERT_TRUE(run_until(loop_, [&] { return !client_->watcher()->connection_open(); }));
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
  for (const char* text : {"channel error", "Consume error", "recreation scheduled"})
    EXPECT_EQ(log.str().find(text), std::string::npos) << text << "\n" << log.str();
}

TEST_F(AmqpClientBroker, RefusedLoginAndBadAddressesAreSurvived) {
  start("amqp://guest:wrong@127.0.0.1:" + std::to_string(amqp_test::broker_port()));
  amqp_test::run_for(loop_, 1);
  EXPECT_FALSE(connected());
  EXPECT_TRUE(client_->address_usable());

  client_->apply_config("http://127.0.0.1/", exchange_, event_, pub_, cmd_, 5);
  EXPECT_FALSE(client_->address_usable());
  client_->reload();
  amqp_test::run_for(loop_, 0.5);
  EXPECT_FALSE(connected());

  client_->apply_config(amqp_test::broker_url(), exchange_, event_, pub_, cmd_, 5);
  client_->reload();
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
}

TEST_F(AmqpClientBroker, APeerThatAcceptsAndNeverSpeaksIsLeftAndTriedAgain) {
  amqp_test::SilentListener silent;
  // Without heartbeats the handshake still has its (shortened) floor.
  start("amqp://guest:guest@127.0.0.1:" + std::to_string(silent.port()), 0);
  ASSERT_TRUE(run_until(loop_, [&] { return silent.accepted() >= 3; }, 10))
      << "connections taken: " << silent.accepted();
  EXPECT_FALSE(connected());
  // The client goes on to a broker that answers.
  client_->apply_config(amqp_test::broker_url(), exchange_, event_, pub_, cmd_, 0);
  client_->reload();
  ASSERT_TRUE(run_until(loop_, [&] { return connected(); }));
}

TEST_F(AmqpClientBroker, MessagesStayCachedWhileTheBrokerRefusesThePublishChannelsQueue) {
  // The publish queue exists with other arguments: our declaration is refused
  // and the broker closes the publish channel, at every recreation.
  ASSERT_EQ(peer({"declare", pub_, R"({"x-max-length": 1000})"}).status, 0);
  start();
  for (int i = 1; i <= 5; ++i)
    client_->publish_reply("k-" + std::to_string(i), "{\"n\":" + std::to_string(i) + "}", pub_);
  // Several recreations of the publish channel (0.1 s doubling to 0.4 s).
  amqp_test::run_unpaced_for(loop_, 2.5);
  ASSERT_TRUE(client_->watcher() && client_->watcher()->connection_open());
  PublishHead head = client_->cache().head();
  EXPECT_EQ(head.msgid, "k-1");
  if (!head.busy) client_->cache().release_head();

  ctl({"delete_queue", pub_});
  ASSERT_TRUE(run_until(loop_, [&] { return cache_empty(); }, 20));
  auto got = peer_get(pub_, 10, 2);
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i]["correlation_id"], "k-" + std::to_string(i + 1));
}

TEST_F(AmqpClientBroker, AQueueIsConsumedOnceWhateverNamesIt) {
  // zp1 names the command queue; zp2 and zp3 share one queue.
  std::string shared = amqp_test::unique_name("shared");
  queues_.push_back(shared);
  root_.write("/pools/zp1/.internal/etc/ombrix-vm_pool.conf", "ConsumeQueue = " + cmd_ + "\n");
  for (const char* pool : {"zp2", "zp3"})
    root_.write(std::string("/pools/") + pool + "/.internal/etc/ombrix-vm_pool.conf",
                "ConsumeQueue = " + shared + "\n");
  start(amqp_test::broker_url(), 5, [] {
    AmqpPoolListing listing;
    listing.pools = {"zp1", "zp2", "zp3"};
    return listing;
  });
  auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = ("\n" + text).find("\n" + line + "\n"); at != std::string::npos;
         at = ("\n" + text).find("\n" + line + "\n", at + 1))
      ++n;
    return n;
  };
  const std::string cmd_consumer = cmd_ + "\t" + cmd_ + "_tag";
  const std::string shared_consumer = shared + "\t" + shared + "_tag";
  // The shared queue's consumer starts after the command queue's.
  ASSERT_TRUE(run_until(loop_, [&] { return connected() && !recorder_.events.empty(); }, 30));
  ASSERT_TRUE(run_until(loop_, [&] {
    std::string c = consumers();
    return count(c, cmd_consumer) == 1 && count(c, shared_consumer) == 1;
  }, 30));
  // Starting them again, and stopping a pool that does not own the shared
  // consumer, leaves one consumer per queue on the one connection.
  client_->pool_control("zp1", "start");
  client_->pool_control("zp3", "start");
  client_->pool_control("zp3", "stop");
  amqp_test::run_for(loop_, 0.5);
  ASSERT_TRUE(connected());
  std::string c = consumers();
  EXPECT_EQ(count(c, cmd_consumer), 1u) << c;
  EXPECT_EQ(count(c, shared_consumer), 1u) << c;
  EXPECT_EQ(recorder_.events, (std::vector<std::pair<std::string, bool>>{{"zp2", true}}));

  peer({"send", "", cmd_, "{\"id\":1}", "to-cmd", ""});
  peer({"send", "", shared, "{\"id\":2}", "to-shared", ""});
  ASSERT_TRUE(run_until(loop_, [&] { return recorder_.messages.size() == 2; }));
  amqp_test::run_for(loop_, 0.3);
  EXPECT_EQ(recorder_.messages.size(), 2u);
}

}  // namespace
