// The workbench's HTTP server on a socket of its own, driven by a client
// here: how it ends a connection once it has closed its side.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http_server.h"

namespace {

// How long a closing connection has for its client to close its end.
constexpr auto ClosingLimit = std::chrono::milliseconds(1000);
// The longest wait for any one answer of the server.
constexpr DWORD ReadLimitMs = 5000;

// A server that answers every request at once, serving until the test
// program ends (it is never stopped, so never freed).
HttpServer *StartServer(std::atomic<int> *drains) {
  auto *server = new HttpServer([](HttpCall, HttpRespond respond) { respond({.status = 200, .body = "ok\n"}); });
  server->OnDrainForTests([drains](const std::function<void()> &cancel_read) {
    ++*drains;
    cancel_read();
  });
  std::string error;
  if (!server->Listen(0, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  std::thread([server] { server->Run(); }).detach();
  return server;
}

SOCKET Connect(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) ADD_FAILURE() << WSAGetLastError();
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ReadLimitMs), sizeof ReadLimitMs);
  return s;
}

// A drain read can end by being cancelled (in Abort, say). Whatever ends
// it but the client's own close tells nothing of what the client has
// received: the connection is reset then, not closed as if all were well
// or left to the closing limit.
TEST(HttpServer, ADrainReadThatIsCancelledResetsTheConnection) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  std::atomic<int> drains{0};
  HttpServer *server = StartServer(&drains);
  ASSERT_TRUE(server);
  SOCKET s = Connect(server->port());
  const std::string request =
      "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(s, request.data(), int(request.size()), 0), int(request.size()));
  // The reply, then the end of the stream: the server has closed its side.
  std::string reply;
  char buffer[4096];
  int n;
  while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
    reply.append(buffer, size_t(n));
  EXPECT_EQ(n, 0) << WSAGetLastError();
  // A reset after that shows only to a send: one to a connection reset
  // fails, one to a connection closed goes out (and is answered by a reset).
  Sleep(DWORD((ClosingLimit / 2).count()));
  const char byte = 'x';
  const int sent = send(s, &byte, 1, 0);
  closesocket(s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_EQ(drains.load(), 1);
  EXPECT_EQ(sent, SOCKET_ERROR) << "not reset within half the closing limit";
}

} // namespace
