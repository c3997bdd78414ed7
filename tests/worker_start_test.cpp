// Whose failure a worker's end is: gaugehost's own while the worker has
// named no module code, the module's once it has. This program is its own
// worker (a ModuleWorker starts the program it runs in), driven by the
// requests the tests send it.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "activity.h"
#include "child_process.h"
#include "module_worker.h"

namespace {

// Set by a test for the worker it starts: what the worker takes for the
// handle to its parent, or to its activity block, instead of the one it
// was given.
constexpr const char *ParentVariable = "WORKER_START_TEST_PARENT";
constexpr const char *BlockVariable = "WORKER_START_TEST_BLOCK";
constexpr const char *Module = "Test.gau";
constexpr uint32_t TimeoutMs = 5000, ShortTimeoutMs = 500;
constexpr UINT ModuleExitStatus = 7;
// An answer in parts, each well within the timeout (a fifth of it), the
// whole past it.
constexpr int SlowParts = 6;
constexpr DWORD SlowPartMs = 400, SlowPartsTimeoutMs = 5 * SlowPartMs;

// What the worker does for one request, named by its first argument.
bool Task(const std::vector<std::string> &request, std::string *payload, std::string *) {
  const std::string &what = request.at(0);
  if (what == "crash") *static_cast<volatile int *>(nullptr) = 0;
  if (what == "hang") Sleep(INFINITE);
  if (what.rfind("install", 0) == 0) SetActivity("GaugeInstall");
  if (what == "install, exit") ExitProcess(ModuleExitStatus);
  if (what == "install, hang") Sleep(INFINITE);
  if (what == "install, part, crash") {
    SendReplyPart("installed");
    *static_cast<volatile int *>(nullptr) = 0;
  }
  if (what == "slow parts") {
    for (int part = 0; part < SlowParts; ++part) {
      Sleep(SlowPartMs);
      SendReplyPart(std::to_string(part));
    }
  }
  *payload = what;
  return true;
}

struct Case {
  const char *name;
  std::vector<std::string> requests; // all but the last answered
  WorkerReply::Status status;        // the last one's
  const char *message;               // the start of its message
  uint32_t timeout_ms = TimeoutMs;
  bool hung = false; // the last one's: module code hung
};

const Case Cases[] = {
    {"CrashBeforeModuleCode",
     {"crash"},
     WorkerReply::HostFailed,
     "its own worker process for Test.gau failed before any module code ran: it crashed while running gaugehost's "
     "own code (exception 0xC0000005 at "},
    {"HangBeforeModuleCode",
     {"hang"},
     WorkerReply::HostFailed,
     "its own worker process for Test.gau failed before any module code ran: it did not return from gaugehost's own "
     "code within 0.5 s",
     ShortTimeoutMs},
    {"EndInModuleCode",
     {"install, exit"},
     WorkerReply::Faulted,
     "Test.gau: ended the process while running GaugeInstall (exit status 7)"},
    {"EndInModuleCodeNamedAgain",
     {"install", "install, exit"},
     WorkerReply::Faulted,
     "Test.gau: ended the process while running GaugeInstall (exit status 7)"},
    {"CrashOnceModuleCodeRan",
     {"install", "crash"},
     WorkerReply::Faulted,
     "Test.gau: crashed while running gaugehost's own code (exception 0xC0000005 at "},
    {"HangInModuleCode",
     {"again", "install, hang"},
     WorkerReply::Faulted,
     "Test.gau: did not return from GaugeInstall within 0.5 s",
     ShortTimeoutMs,
     true},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class WorkerStart : public ::testing::TestWithParam<Case> {};

TEST_P(WorkerStart, BlamesTheModuleOnlyOnceItsCodeRan) {
  const Case &c = GetParam();
  ModuleWorker worker(Module, c.timeout_ms);
  for (size_t i = 0; i + 1 < c.requests.size(); ++i) {
    WorkerReply reply = worker.Run({c.requests[i]});
    ASSERT_EQ(reply.status, WorkerReply::Done) << reply.message;
    EXPECT_EQ(reply.payload, c.requests[i]);
  }
  WorkerReply reply = worker.Run({c.requests.back()});
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.message.rfind(c.message, 0), 0u) << reply.message;
  EXPECT_EQ(reply.message.find('\n'), std::string::npos) << reply.message;
  EXPECT_EQ(reply.hung, c.hung);
  // The worker that failed is gone; the next request has a fresh one.
  WorkerReply next = worker.Run({"again"});
  EXPECT_EQ(next.status, WorkerReply::Done) << next.message;
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerStart, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(WorkerStart, AnAnswerInPartsGivesEachPartTheTimeoutAndNamesItsCodeAfresh) {
  ModuleWorker worker(Module, SlowPartsTimeoutMs);
  WorkerReply reply = worker.Run({"slow parts"});
  for (int part = 0; part < SlowParts; ++part, reply = worker.Next()) {
    ASSERT_EQ(reply.status, WorkerReply::Done) << reply.message;
    EXPECT_TRUE(reply.more);
    EXPECT_EQ(reply.payload, std::to_string(part));
  }
  ASSERT_EQ(reply.status, WorkerReply::Done) << reply.message;
  EXPECT_FALSE(reply.more);
  EXPECT_EQ(reply.payload, "slow parts");
  EXPECT_EQ(worker.Next().status, WorkerReply::HostFailed) << "nothing more was to come";

  // Code named before a part is not what the next part runs.
  reply = worker.Run({"install, part, crash"});
  ASSERT_EQ(reply.status, WorkerReply::Done) << reply.message;
  EXPECT_EQ(reply.payload, "installed");
  reply = worker.Next();
  EXPECT_EQ(reply.status, WorkerReply::Faulted);
  EXPECT_EQ(reply.message.rfind("Test.gau: crashed while running gaugehost's own code (exception 0xC0000005", 0), 0u)
      << reply.message;
}

TEST(WorkerStart, AWorkerWithNoParentToFollowOrNoActivityBlockIsGaugehostsFailure) {
  // For its parent: no handle, a handle to a pipe, and the worker's own
  // process; for its block, no handle.
  const struct {
    const char *variable, *value;
  } instead[] = {{ParentVariable, "none"}, {ParentVariable, "pipe"}, {ParentVariable, "self"}, {BlockVariable, "none"}};
  for (const auto &[variable, value] : instead) {
    SCOPED_TRACE(std::string(variable) + "=" + value);
    ASSERT_TRUE(SetEnvironmentVariableA(variable, value));
    ModuleWorker worker(Module, TimeoutMs);
    WorkerReply reply = worker.Run({"install"});
    ASSERT_TRUE(SetEnvironmentVariableA(variable, nullptr));
    EXPECT_EQ(reply.status, WorkerReply::HostFailed);
    EXPECT_EQ(reply.message, "its own worker process for Test.gau failed before any module code ran: it ended the "
                             "process while running gaugehost's own code (exit status 1)");
  }
}

TEST(WorkerStart, AWorkerHoldsNoHandleItIsNotGiven) {
  // An inheritable pipe this process holds as the worker starts, as one a
  // network thread or another child's start may hold: once our write end
  // is closed, the pipe is broken unless the worker holds one too.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  ModuleWorker worker(Module, TimeoutMs);
  WorkerReply reply = worker.Run({"again"});
  ASSERT_EQ(reply.status, WorkerReply::Done) << reply.message;
  CloseHandle(write_end);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) << "the worker holds the write end";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  CloseHandle(read_end);
}

// Two children started side by side: the first holds its start where its
// handles are inheritable until the second has been started (or for
// OverlapMs at most, where the second must wait for the first), as a
// worker's start and a network thread's may overlap.
constexpr DWORD OverlapMs = 2000;
constexpr const char *QuitArgument = "quit", *IdleArgument = "idle";
HANDLE g_first_in_flight, g_second_started;
std::atomic<int> g_starts{0};

void HoldTheFirstStart() {
  if (g_starts++) return;
  SetEvent(g_first_in_flight);
  WaitForSingleObject(g_second_started, OverlapMs);
}

class ChildStart : public ::testing::TestWithParam<bool> {};

TEST_P(ChildStart, AChildStartedBesideAnotherHoldsNoHandleItIsNotGiven) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePrivatePipe(&read_end, &write_end));
  g_first_in_flight = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_second_started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_starts = 0;
  SetChildStartHooks({.refuse_handle_list = GetParam(), .while_inheritable = HoldTheFirstStart});
  const std::string program = "\"" + ProgramPath() + "\" ";
  ChildProcess first, second;
  bool first_started = false;
  std::thread start_first([&] { first_started = first.Start(program + QuitArgument, nullptr, write_end); });
  EXPECT_EQ(WaitForSingleObject(g_first_in_flight, TimeoutMs), WAIT_OBJECT_0);
  EXPECT_TRUE(second.Start(program + IdleArgument));
  SetEvent(g_second_started);
  start_first.join();
  SetChildStartHooks({});
  ASSERT_TRUE(first_started);
  EXPECT_TRUE(first.Wait(TimeoutMs));
  // The first child has gone and our write end goes: the pipe is broken
  // unless the second child holds a write end too.
  CloseHandleIfOpen(&write_end);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) << "the second child holds it";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(second.Wait(0)) << "the second child was still running";
  CloseHandleIfOpen(&read_end);
  CloseHandle(g_first_in_flight);
  CloseHandle(g_second_started);
}

INSTANTIATE_TEST_SUITE_P(HandleList, ChildStart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "RefusedBySystem" : "TakenBySystem";
                         });

} // namespace

// As a worker, it serves the tests' requests; otherwise it runs them. (Its
// own main: gtest_main's is then left out of the link.)
int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "worker") {
    uintptr_t parent = std::strtoul(argv[2], nullptr, 10);
    if (const char *instead = std::getenv(ParentVariable)) {
      const std::string given = instead;
      HANDLE other = given == "pipe" ? GetStdHandle(STD_INPUT_HANDLE) : given == "self" ? GetCurrentProcess() : nullptr;
      parent = reinterpret_cast<uintptr_t>(other);
    }
    const uintptr_t block = std::getenv(BlockVariable) ? 0 : std::strtoul(argv[3], nullptr, 10);
    return RunWorkerChild(Task, parent, block);
  }
  if (argc == 2 && std::string(argv[1]) == QuitArgument) return 0;
  if (argc == 2 && std::string(argv[1]) == IdleArgument) Sleep(INFINITE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
