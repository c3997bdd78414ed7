// The workbench's HTTP server: Boost.Beast on 127.0.0.1 only.
//
// It answers GET and HEAD alone (405 otherwise) and refuses request bodies
// (413); a Host header other than 127.0.0.1:PORT or localhost:PORT gets 403,
// so that no other web site can drive it through DNS rebinding. A request
// line and headers past 8 KiB get 431; a connection idle or slow for a few
// seconds is closed. Every response carries a content security policy of
// 'self' and nosniff. The handler sees only a decoded path and query.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct HttpReply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

// `query` holds each parameter once, percent-decoded; a request that names
// one twice, or that cannot be decoded, never reaches the handler (400).
using HttpHandler = std::function<HttpReply(const std::string &path, const std::map<std::string, std::string> &query)>;

class HttpServer {
public:
  explicit HttpServer(HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port). False, with a one-line
  // reason, when it cannot.
  bool Listen(uint16_t port, std::string *error);
  uint16_t port() const;
  // Serves until the process ends.
  void Run();

private:
  struct State;
  std::unique_ptr<State> state_;
};
