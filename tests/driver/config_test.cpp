#include "driver/config.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

using test_support::TempRoot;

constexpr const char* kFull = R"([LOG]
level = debug
[AMQP]
Host = broker.local
User = orrin
Password = p@ss:w/rd
Vhost = prod
Port = 5673
Exchange = ex
EventKey = events
PublishQueue = replies
CmdQueue = commands
Heartbeats = 10
[POOL]
RootDir = /tank/pools
StateDir = .state
ConfigFile = pool.conf
[RUN]
MqMaxMsgSizeKb = 8
NVMfAllowAnyHost = false
PoolPerformance = Serial
)";

TEST(Config, EveryKeyIsRead) {
  TempRoot root;
  Config c;
  c.config_path = root.write("/any/where.ini", kFull);
  ASSERT_TRUE(c.load());
  EXPECT_EQ(c.log_level, "debug");
  EXPECT_EQ(c.amqp_host, "broker.local");
  EXPECT_EQ(c.amqp_user, "orrin");
  EXPECT_EQ(c.amqp_password, "p@ss:w/rd");
  EXPECT_EQ(c.amqp_vhost, "prod");
  EXPECT_EQ(c.amqp_port, 5673);
  EXPECT_EQ(c.exchange, "ex");
  EXPECT_EQ(c.event_key, "events");
  EXPECT_EQ(c.publish_queue, "replies");
  EXPECT_EQ(c.cmd_queue, "commands");
  EXPECT_EQ(c.heartbeats, 10);
  EXPECT_EQ(c.pools_root, "/tank/pools");
  EXPECT_EQ(c.state_dir, ".state");
  EXPECT_EQ(c.pool_config_file, "pool.conf");
  EXPECT_EQ(c.mq_max_msg_size_kb, 8);
  EXPECT_FALSE(c.nvmf_allow_any_host);
  EXPECT_FALSE(c.parallel);
  EXPECT_EQ(c.amqp_url, "amqp://orrin:p%40ss%3Aw%2Frd@broker.local:5673/prod");
  EXPECT_EQ(c.amqp_error, "");
}

TEST(Config, BrokerAddressForms) {
  TempRoot root;
  auto url_of = [&](const std::string& amqp) {
    Config c;
    c.config_path = root.write("/c.ini", "[AMQP]\n" + amqp);
    c.load();
    return c.amqp_url.empty() ? "error: " + c.amqp_error : c.amqp_url;
  };
  // The default vhost "/" needs no path: "amqp://host:port/" would name the empty vhost.
  EXPECT_EQ(url_of("Host = h\n"), "amqp://h:5672");
  EXPECT_EQ(url_of("Host = h\nVhost = /\n"), "amqp://h:5672");
  EXPECT_EQ(url_of("Host = h\nVhost = /a\n"), "amqp://h:5672/%2Fa");
  EXPECT_EQ(url_of("Host = ::1\n"), "amqp://[::1]:5672");
  EXPECT_EQ(url_of("Host = h\nUser = u\n"), "amqp://u:@h:5672");
  EXPECT_EQ(url_of("Host = a b\n"), "error: bad AMQP host 'a b'");
  EXPECT_EQ(url_of("Host = h/x\n"), "error: bad AMQP host 'h/x'");
  EXPECT_EQ(url_of("Host = h\nPort = 0\n"), "error: bad AMQP port 0");
  EXPECT_EQ(url_of("Host = h\nPort = 65536\n"), "error: bad AMQP port 65536");
  EXPECT_EQ(url_of("Host = h\nHeartbeats = -1\n"), "error: bad AMQP heartbeats -1");
  // Numbers as written: leading zeros are decimal, "0x" is hexadecimal; a
  // number the field cannot hold, or a text that is no number, is refused.
  EXPECT_EQ(url_of("Host = h\nPort = 05673\n"), "amqp://h:5673");
  EXPECT_EQ(url_of("Host = h\nPort = 0x1629\n"), "amqp://h:5673");
  EXPECT_EQ(url_of("Host = h\nPort = 4294972592\n"), "error: bad AMQP port '4294972592'");
  EXPECT_EQ(url_of("Host = h\nPort = 5673x\n"), "error: bad AMQP port '5673x'");
  EXPECT_EQ(url_of("Host = h\nHeartbeats = 4294967306\n"), "error: bad AMQP heartbeats '4294967306'");
}

TEST(Config, SearchOrder) {
  TempRoot root;
  EXPECT_EQ(Config::find_config_file(), "");
  std::string etc = root.write("/etc/ombrix-vm.config", "[LOG]\nlevel = error\n");
  EXPECT_EQ(Config::find_config_file(), etc);
  std::string local = root.write("/usr/local/etc/ombrix-vm.config", "[LOG]\nlevel = warning\n");
  EXPECT_EQ(Config::find_config_file(), local);
  root.write("/usr/local/etc/other.config", "");

  Config c;
  ASSERT_TRUE(c.load());
  EXPECT_EQ(c.config_path, local);
  EXPECT_EQ(c.log_level, "warning");

  // The path read before is kept even when a file higher in the order appears.
  std::filesystem::remove(local);
  Config d;
  ASSERT_TRUE(d.load());
  EXPECT_EQ(d.config_path, etc);
  root.write("/usr/local/etc/ombrix-vm.config", "[LOG]\nlevel = trace\n");
  ASSERT_TRUE(d.load());
  EXPECT_EQ(d.log_level, "error");

  // --config wins over the search.
  Config e;
  e.config_path = root.write("/opt/mine.config", "[LOG]\nlevel = critical\n");
  ASSERT_TRUE(e.load());
  EXPECT_EQ(e.log_level, "critical");
}

// (The defaults themselves: RereadAppliesChangesAndKeepsCommandLineFields.)
TEST(Config, NoFileOrAMalformedOneOnFirstLoadGivesDefaults) {
  TempRoot root;
  Config c;
  EXPECT_FALSE(c.load());
  EXPECT_EQ(c.amqp_url, "");
  EXPECT_EQ(c.amqp_error, "no AMQP host configured");
  c.config_path = root.write("/bad.config", "[RUN]\nMqMaxMsgSizeKb = 8\nno equals sign here\n");
  EXPECT_FALSE(c.load());
  EXPECT_EQ(c.mq_max_msg_size_kb, 128);
  EXPECT_FALSE(c.file_read);
}

TEST(Config, RereadAppliesChangesAndKeepsCommandLineFields) {
  TempRoot root;
  Config c;
  c.config_path = root.write("/c.config", kFull);
  c.cli_log_level = "trace";
  c.action = "start";
  c.daemon = true;
  c.cpu_domain = 2;
  ASSERT_TRUE(c.load());

  // Keys that left the file go back to their defaults.
  root.write("/c.config", "[AMQP]\nHost = broker.local\n[RUN]\nMqMaxMsgSizeKb = 0\n");
  ASSERT_TRUE(c.load());
  EXPECT_EQ(c.log_level, "info");
  EXPECT_EQ(c.effective_log_level(), "trace");
  EXPECT_EQ(c.pools_root, "/pools");
  EXPECT_EQ(c.exchange, "");
  EXPECT_TRUE(c.parallel);
  EXPECT_TRUE(c.nvmf_allow_any_host);
  EXPECT_EQ(c.mq_max_msg_size_kb, 128);  // 0 is not a size
  EXPECT_EQ(c.amqp_url, "amqp://broker.local:5672");
  EXPECT_EQ(c.action, "start");
  EXPECT_TRUE(c.daemon);
  EXPECT_EQ(c.cpu_domain, 2);

  // --serial and --parallel beat the file.
  c.serial_option = true;
  root.write("/c.config", "[RUN]\nPoolPerformance = parallel\n");
  c.load();
  EXPECT_FALSE(c.parallel);
}

TEST(Config, RereadOfABrokenFileKeepsEverything) {
  TempRoot root;
  Config c;
  c.config_path = root.write("/c.config", kFull);
  ASSERT_TRUE(c.load());
  root.write("/c.config", "[POOL\nRootDir = /elsewhere\n");
  EXPECT_FALSE(c.load());
  EXPECT_EQ(c.pools_root, "/tank/pools");
  EXPECT_EQ(c.mq_max_msg_size_kb, 8);
  std::filesystem::remove(c.config_path);
  EXPECT_FALSE(c.load());
  EXPECT_EQ(c.pools_root, "/tank/pools");
  EXPECT_EQ(c.amqp_url, "amqp://orrin:p%40ss%3Aw%2Frd@broker.local:5673/prod");
}

TEST(Config, BadBrokerAddressKeepsTheOldOne) {
  TempRoot root;
  Config c;
  c.config_path = root.write("/c.config", "[AMQP]\nHost = good\n");
  ASSERT_TRUE(c.load());
  ASSERT_EQ(c.amqp_url, "amqp://good:5672");

  root.write("/c.config", "[AMQP]\nHost = good\nPort = 99999\n[LOG]\nlevel = debug\n");
  ASSERT_TRUE(c.load());
  EXPECT_EQ(c.amqp_url, "amqp://good:5672");
  EXPECT_EQ(c.amqp_error, "bad AMQP port 99999");
  EXPECT_EQ(c.log_level, "debug");  // the rest of the file applies

  root.write("/c.config", "[AMQP]\n");
  c.load();
  EXPECT_EQ(c.amqp_url, "amqp://good:5672");
  EXPECT_EQ(c.amqp_error, "no AMQP host configured");

  root.write("/c.config", "[AMQP]\nHost = better\n");
  c.load();
  EXPECT_EQ(c.amqp_url, "amqp://better:5672");
  EXPECT_EQ(c.amqp_error, "");
}

TEST(PoolConfig, StateDirAndConsumeQueue) {
  TempRoot root;
  Config c;
  EXPECT_EQ(pool_state_dir(c, "z05"), "/pools/z05/.vm_V4_state");
  root.write("/pools/z05/.internal/etc/ombrix-vm_pool.conf", "ConsumeQueue = z05-queue\n");
  EXPECT_EQ(load_pool_config(c, "z05"), "z05-queue");
  root.write("/pools/z06/.internal/etc/ombrix-vm_pool.conf", "Other = 1\n");
  EXPECT_EQ(load_pool_config(c, "z06"), "");
  EXPECT_EQ(load_pool_config(c, "missing"), "");
}

}  // namespace
