// AmqpAddress: a broker address "amqp://user:password@host:port/vhost" or
// "amqps://..." (TLS). Parts may be left out: user and password default to
// "guest", the port to 5672 (5671 for amqps), the vhost to "/". User, password
// and vhost may be percent-encoded.
#pragma once

#include <string>

struct AmqpAddress {
  bool tls = false;
  std::string user = "guest";
  std::string password = "guest";
  std::string host;
  int port = 5672;
  std::string vhost = "/";

  // Throws std::invalid_argument with the reason when `text` is not a usable address.
  static AmqpAddress parse(const std::string& text);
};
