// The workbench's HTTP server: Boost.Beast on 127.0.0.1 only, one network
// thread that never waits on anything but the network.
//
// A request is checked (request_checks.h) before the handler sees it: GET
// and HEAD alone, no body, one Host that names this server, and for /api/*
// no other web site's Origin or Sec-Fetch-Site. A request line and headers
// past 8 KiB get 431. A connection is closed when it has been idle for a
// few seconds (and reset a moment later if its client does not close its
// end), and reset when a reply has not gone out within as long (a client
// that stops reading); never while its request is worked on. Every
// response carries a content security policy of 'self' that no other page
// may frame, and nosniff.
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

// One checked request: its decoded path and parameters (each named once).
struct HttpCall {
  std::string path;
  std::map<std::string, std::string> query;
  // False once the client has closed its connection, so that work nobody
  // waits for can be dropped. From any thread but the network thread; it
  // asks that thread and waits for its answer a moment at most.
  std::function<bool()> client_waits;
};
// Answers a call, exactly once, from any thread.
using HttpRespond = std::function<void(HttpReply)>;
// Called on the network thread; must not wait on anything, so work that
// may wait answers later through `respond`.
using HttpHandler = std::function<void(HttpCall call, HttpRespond respond)>;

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

  // For tests: called on the network thread whenever a closing connection
  // starts to read what its client still sends, with a function that
  // cancels that read there and then.
  void OnDrainForTests(std::function<void(const std::function<void()> &cancel_read)> hook);

private:
  struct State;
  std::unique_ptr<State> state_;
};
