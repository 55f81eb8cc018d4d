// The process-wide configuration: the INI file, the command line and the
// values the daemon decides at run time. Built on first use, re-read on SIGHUP.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The program file name; names the configuration file, lock files, the publish
// cache database and the pool configuration file.
inline constexpr const char* program_name = "ombrix-vm";

struct Config {
  // ---- command line ----
  std::string system;        // "vm", "pool" or "" for the top-level actions
  std::string action;        // "start", "stop", "status", "list", ...
  std::string id;            // --id=: a VM id or a pool name
  std::string action_param;  // "force" with --force, "1" with --no-service, else ""
  bool daemon = false;       // --daemon
  bool force = false;        // --force
  bool no_service = false;   // --no-service
  std::string config_path;   // --config=, or the file found by the search
  std::string cli_log_level; // --log-level=, "" when not given

  // ---- [LOG] ----
  std::string log_level = "info";

  // ---- [AMQP] ----
  std::string amqp_host;
  std::string amqp_user;
  std::string amqp_password;
  std::string amqp_vhost;
  int amqp_port = 5672;
  std::string exchange;
  std::string event_key;
  std::string publish_queue;
  std::string cmd_queue;
  int heartbeats = 5;
  // The broker address built from the values above ("amqp://user:pass@host:port"
  // and "/vhost" unless the vhost is the default "/"), or "" when no host is
  // configured. A new address that fails its checks on
  // re-read is not applied: amqp_url keeps the old one and amqp_error says why.
  std::string amqp_url;
  std::string amqp_error;

  // ---- [POOL] ----
  std::string pools_root = "/pools";
  std::string state_dir = ".vm_V4_state";
  std::string pool_config_file = std::string(program_name) + "_pool.conf";

  // ---- [RUN] ----
  int64_t mq_max_msg_size_kb = 128;
  bool nvmf_allow_any_host = true;
  bool parallel = true;  // false with [RUN] PoolPerformance=serial or --serial
  bool serial_option = false;    // --serial given
  bool parallel_option = false;  // --parallel given

  // ---- run time ----
  bool wait_for_replies = true;
  int64_t cpu_domain = -1;  // memory domain chosen by the daemon's CPU-load timer

  // The process-wide record.
  static Config& instance();

  // Reads the INI file (the --config path, else the one read before, else the
  // first found in the search order) over the defaults, keeping the command-line
  // and run-time fields. Used at start and again on SIGHUP. When no file can be
  // read (missing or malformed; logged) the first load leaves the defaults and
  // a later one keeps every value in use. Returns false when no file was read.
  bool load();
  bool file_read = false;  // some load() has read a file

  // The directories searched for "<program>.config", in order: the program's
  // own directory, "/usr/local/etc", "/etc" (host paths).
  static std::string find_config_file();

  // The effective log level: --log-level= over [LOG] level.
  std::string effective_log_level() const;
};

// The state directory of a pool: pools root, pool name and state directory name
// joined by "/" (real host path).
std::string pool_state_dir(const Config& config, const std::string& pool);

// The key ConsumeQueue of the pool's configuration file, which lies in
// "<pools root>/<pool>/.internal/etc/<pool config file>"; "" when unreadable.
std::string load_pool_config(const Config& config, const std::string& pool);

// The NVMe-oF address that the cluster configuration
// "/usr/local/etc/tesk/config.json" gives for the pool (see
// driver/cluster_config.h for what is read of it); nothing when there is none
// or the file cannot be read.
std::optional<std::string> nvmf_address(const std::string& pool);
